// The whole-word test, the conditions over one message, and the small operations on the rule
// records.
//
// Mail texts may hold ill-formed UTF-8 (the store keeps what arrived); stepping reads such bytes
// as U+FFFD, which is no letter or digit, so hostile bytes can change an answer but never the
// bounds of a loop.
#include "rules/matching.h"

#include <string>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"

namespace velmio {

namespace rules {

namespace {

// Whether the character that ends right at `at` is a letter or digit. It is found by stepping
// back over at most three continuation bytes; a sequence that does not decode to end exactly at
// `at` is an ill-formed piece, which reads as U+FFFD.
bool word_char_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t end = start;
  const char32_t c = utf8::next_char(text, end);
  return end == at && text::is_alphabetic_or_numeric(c);
}

bool word_char_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return false;
  return text::is_alphabetic_or_numeric(utf8::next_char(text, at));
}

}  // namespace

bool has_words(std::string_view text, std::string_view term) {
  if (term.empty()) return false;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t at = text.find(term, from);
    if (at == std::string_view::npos) return false;
    if (!word_char_before(text, at) && !word_char_at(text, at + term.size())) return true;
    from = at;
    utf8::next_char(text, from);
  }
  return false;
}

}  // namespace rules

namespace {

// A term as the conditions test it: trimmed and lower-cased in full, afresh at each test (the
// mail's texts are lower-cased once, when the row is read).
std::string prepared(std::string_view term) { return text::lower(text::trim(term)); }

// Whether some term of the list is found in one of the texts; a blank term is found nowhere.
bool some_term_in(const std::vector<std::string>& terms, std::string_view first, std::string_view second = {}) {
  for (const std::string& term : terms) {
    const std::string t = prepared(term);
    if (rules::has_words(first, t) || rules::has_words(second, t)) return true;
  }
  return false;
}

// The conditions the headers decide, in the order `matches` tries them.
bool header_conditions_hold(const RuleWhen& when, const RuleMail& mail) {
  if (!when.from.empty() && !some_term_in(when.from, mail.from)) return false;
  if (!when.to.empty() && !some_term_in(when.to, mail.to)) return false;
  if (!when.subject.empty() && !some_term_in(when.subject, mail.subject)) return false;
  return true;
}

}  // namespace

bool RuleWhen::matches(const RuleMail& mail) const {
  if (!header_conditions_hold(*this, mail)) return false;
  if (!words.empty() && !some_term_in(words, mail.subject, mail.text)) return false;
  if (has_attachment && !mail.has_attachment) return false;
  if (some_term_in(not_from, mail.from)) return false;
  if (some_term_in(not_words, mail.subject, mail.text)) return false;
  return true;
}

bool RuleWhen::could_match(const RuleMail& mail) const {
  return header_conditions_hold(*this, mail) && !some_term_in(not_from, mail.from);
}

RuleThen RuleThen::tidied() const {
  RuleThen out = *this;
  if (out.move_to) {
    const std::string folder = text::lower(text::trim(*out.move_to));
    if (folder == "spam" || folder == "junk") {
      out.move_to.reset();
      out.spam = true;
    }
  }
  return out;
}

std::optional<std::string> Rule::ai_words() const {
  if (!ai) return std::nullopt;
  const std::string_view words = text::trim(*ai);
  if (words.empty()) return std::nullopt;
  return std::string(words);
}

}  // namespace velmio
