// The plain sentence reader: five steps over a lower-cased copy of the sentence, in a fixed
// order (actions; a tab or else a target folder; the phrases after "from", "about" and "subject
// contains"; attachments; the object of the first action verb).
//
// Positions are found in the lower copy and cut in the sentence. Lower-casing can change a
// character's length (İ, two bytes, becomes i and a combining dot, three), so the copy is built
// character by character with the sentence offset of every byte it holds, and a cut falls on the
// same characters whatever stood before it.
#include "rules/plain.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "rules/matching.h"

namespace velmio::rules {

namespace {

using namespace std::string_view_literals;

// The trimmed sentence lower-cased in full, and the way back to the sentence.
class LowerCopy {
 public:
  explicit LowerCopy(std::string_view sentence) : sentence_(sentence) {
    for (std::size_t at = 0; at < sentence.size();) {
      const std::size_t start = at;
      utf8::next_char(sentence, at);
      const std::string lowered = text::lower(sentence.substr(start, at - start));
      text_ += lowered;
      source_.insert(source_.end(), lowered.size(), start);
    }
    source_.push_back(sentence.size());
    // Lower-casing one character at a time misses only context forms of the same length (a
    // final sigma); the whole text lower-cased has them, at the same offsets.
    std::string whole = text::lower(sentence);
    if (whole.size() == text_.size()) text_ = std::move(whole);
  }

  const std::string& text() const { return text_; }
  bool has_word(std::string_view word) const { return has_words(text_, word); }
  bool contains(std::string_view part) const { return text_.find(part) != std::string::npos; }
  // The sentence between two offsets of the copy (each taken to the start of the character it
  // falls in, an end offset to the sentence's end).
  std::string_view cut(std::size_t from, std::size_t to = std::string::npos) const {
    const std::size_t a = source_[std::min(from, text_.size())];
    const std::size_t b = source_[std::min(to, text_.size())];
    return sentence_.substr(a, b - a);
  }

 private:
  std::string_view sentence_;
  std::string text_;
  std::vector<std::size_t> source_;  // sentence offset per byte of text_, then the sentence's end
};

constexpr std::array kMarkRead{"mark as read"sv, "mark read"sv, "mark it read"sv, "mark them read"sv, "as read"sv};
// Where a phrase after a keyword stops. "or" is none, so "sales or support" stays one term.
constexpr std::array kPhraseEnds{" to "sv,   " from "sv, " and "sv,  " about "sv, " with "sv,
                                 ", "sv,     ". "sv,     " into "sv, " as "sv,    " on "sv};
// The action verbs whose object becomes a word, in the order they are tried.
constexpr std::array kVerbs{"move "sv, "archive "sv, "delete "sv, "star "sv, "file "sv, "mute "sv};
constexpr std::array kStopWords{"all"sv,   "any"sv,   "the"sv,   "to"sv,      "it"sv,       "my"sv,
                                "mail"sv,  "from"sv,  "with"sv,  "them"sv,    "every"sv,    "email"sv,
                                "mails"sv, "emails"sv, "message"sv, "messages"sv, "everything"sv};

std::string_view strip_ends(std::string_view s, std::string_view chars) {
  while (!s.empty() && chars.find(s.front()) != std::string_view::npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.remove_suffix(1);
  return s;
}

std::optional<std::string> nonempty(std::string_view s) {
  if (s.empty()) return std::nullopt;
  return std::string(s);
}

// The target folder: the rest of the sentence after the last " to ", else the last " into ",
// trimmed, then '.' and '"' taken off both ends.
std::optional<std::string> target_folder(const LowerCopy& lower) {
  std::size_t at = lower.text().rfind(" to ");
  std::size_t length = 4;
  if (at == std::string::npos) {
    at = lower.text().rfind(" into ");
    length = 6;
  }
  if (at == std::string::npos) return std::nullopt;
  return nonempty(strip_ends(text::trim(lower.cut(at + length)), ".\""));
}

// The phrase after the first occurrence of `keyword` (which ends with its space), up to the
// earliest phrase end; trimmed, then '.' and ',' taken off its end and '"' off both ends.
std::optional<std::string> phrase_after(const LowerCopy& lower, std::string_view keyword) {
  const std::string& l = lower.text();
  const std::size_t at = l.find(keyword);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t start = at + keyword.size();
  std::size_t end = l.size();
  for (std::string_view phrase_end : kPhraseEnds) end = std::min(end, l.find(phrase_end, start));
  std::string_view phrase = text::trim(lower.cut(start, end));
  while (!phrase.empty() && (phrase.back() == '.' || phrase.back() == ',')) phrase.remove_suffix(1);
  return nonempty(strip_ends(phrase, "\""));
}

// The word without the characters at either end that are no letter or digit.
std::string_view word_core(std::string_view word) {
  std::size_t first = std::string_view::npos;
  std::size_t last_end = 0;
  for (std::size_t at = 0; at < word.size();) {
    const std::size_t start = at;
    if (!text::is_alphabetic_or_numeric(utf8::next_char(word, at))) continue;
    if (first == std::string_view::npos) first = start;
    last_end = at;
  }
  if (first == std::string_view::npos) return {};
  return word.substr(first, last_end - first);
}

// The first word after the first verb of the list that occurs anywhere, unless it is a stop
// word (compared whole, punctuation included).
std::optional<std::string> verb_object(const LowerCopy& lower) {
  for (std::string_view verb : kVerbs) {
    const std::size_t at = lower.text().find(verb);
    if (at == std::string::npos) continue;
    const std::vector<std::string_view> words = text::split_white_space(lower.cut(at + verb.size()));
    if (words.empty()) return std::nullopt;
    const std::string lowered = text::lower(words.front());
    if (std::find(kStopWords.begin(), kStopWords.end(), lowered) != kStopWords.end()) return std::nullopt;
    return nonempty(word_core(words.front()));
  }
  return std::nullopt;
}

}  // namespace

Rule understand_plainly(std::string_view sentence) {
  const std::string_view trimmed = text::trim(sentence);
  const LowerCopy lower(trimmed);
  Rule rule;
  rule.sentence = std::string(trimmed);
  RuleWhen& when = rule.when;
  RuleThen& then = rule.then;

  // 1. Action words, anywhere in the sentence.
  then.archive = lower.has_word("archive");
  then.trash = lower.has_word("delete") || lower.has_word("bin") || lower.has_word("trash");
  then.mark_read = std::any_of(kMarkRead.begin(), kMarkRead.end(), [&](auto w) { return lower.has_word(w); });
  then.star = lower.has_word("star");
  then.mute = lower.has_word("mute");

  // 2. A tab, or else a target folder (so a sentence that picks a tab never moves mail).
  const bool tab_words = lower.has_word("tab") || lower.has_word("put");
  const std::string& l = lower.text();
  if (lower.contains("newsletter") && tab_words) {
    then.tab = "newsletters";
  } else if (lower.contains("promotion") && tab_words) {
    then.tab = "promotions";
  } else if (lower.contains("general") && lower.contains(" tab")) {
    then.tab = "general";
  } else if (l.starts_with("move ") || l.starts_with("file ") || lower.contains(" move ")) {
    then.move_to = target_folder(lower);
  }

  // 3. One term each after the keywords.
  if (auto from = phrase_after(lower, "from ")) when.from.push_back(std::move(*from));
  if (auto about = phrase_after(lower, "about ")) when.words.push_back(std::move(*about));
  auto subject = phrase_after(lower, "subject contains ");
  if (!subject) subject = phrase_after(lower, "subject has ");
  if (subject) when.subject.push_back(std::move(*subject));

  // 4. Attachments.
  when.has_attachment = lower.contains("attachment") || lower.contains(" files");

  // 5. The object of the action verb, after the topic.
  if (auto object = verb_object(lower)) when.words.push_back(std::move(*object));
  return rule;
}

}  // namespace velmio::rules
