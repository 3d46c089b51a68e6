// The question reader; see question.h.
//
// A reading, in order: the first 1,000 characters, trimmed; the cut at the earliest cut phrase;
// the kind from cue phrases (waiting before plan before catch-up before list before a question
// opener, so "what should I prepare" is a plan); the date phrase; the names (not for a question
// about what waits for the user); the kind settled when no cue decided it; "upcoming"; the search
// words of what the date phrase left.
//
// The cut is found in the lower-cased text and applied to the text as typed. Lower-casing goes one
// character at a time with a one-to-one mapping, so the n-th character of the lower-cased text
// is the n-th of the typed one even where their byte lengths differ ("İ" is two bytes, "i" one):
// the cut is carried over by character position, never by byte offset.
#include "question/question.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "base/text.h"
#include "base/utf8.h"
#include "question/cues_internal.h"
#include "question/dates.h"

namespace velmio::question {

bool cues::is_alphanumeric(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return u_isalnum(static_cast<UChar32>(c)) != 0;
}

namespace {

constexpr std::string_view kTypographicApostrophe = "\u2019";

bool is_kept_at_ends(char32_t c) { return c == U'\'' || c == U'\u2019' || c == U'-'; }

// The first character of the text, or 0 for an empty text.
char32_t first_char(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t at = 0;
  return utf8::next_char(s, at);
}

// A–Z, or a Unicode upper-case letter from U+00C0 on.
bool starts_upper(std::string_view word) {
  const char32_t c = first_char(word);
  return (c >= U'A' && c <= U'Z') || (c >= 0xC0 && u_isupper(static_cast<UChar32>(c)));
}

bool is_month_word(std::string_view lowered) { return month_of(lowered).has_value(); }

// The typed word without the possessive ending its lower-cased form has: "'s" and "’s" also with
// a capital S, so "ANNA'S" gives "ANNA" as "Anna's" gives "Anna".
std::string_view without_typed_possessive(std::string_view word) {
  const auto ends_with_either = [&](std::string_view apostrophe) {
    return word.ends_with(std::string(apostrophe) + "s") || word.ends_with(std::string(apostrophe) + "S");
  };
  while (ends_with_either("'")) word.remove_suffix(2);
  while (ends_with_either(kTypographicApostrophe)) word.remove_suffix(kTypographicApostrophe.size() + 1);
  return word;
}

bool is_never_a_name(std::string_view word) {
  const std::string lowered(without_possessive(lower(word)));
  return cues::is_one_of(lowered, cues::kNeverNames) || cues::is_one_of(lowered, cues::kWeekdays) ||
         is_month_word(lowered);
}

bool ends_with_possessive(std::string_view s) { return s.ends_with("'s") || s.ends_with("\u2019s"); }

bool has_alphanumeric(std::string_view s) { return utf8::any_char(s, cues::is_alphanumeric); }

// Whether the raw word ends a collected name.
bool ends_a_name(std::string_view raw) {
  if (raw.empty()) return false;
  return std::string_view(",.:;?!").find(raw.back()) != std::string_view::npos;
}

// The name that starts at `words[from]`: up to three capitalised words, none of them a word that is
// never a name, each cleaned and without its possessive; empty when the first word fails.
std::string collect_name(const std::vector<std::string_view>& words, std::size_t from) {
  std::string name;
  int taken = 0;
  for (std::size_t i = from; i < words.size() && taken < 3; ++i) {
    const std::string_view cleaned = clean(words[i]);
    if (cleaned.empty() || !starts_upper(cleaned) || is_never_a_name(cleaned)) break;
    if (!name.empty()) name += ' ';
    name += without_typed_possessive(cleaned);
    ++taken;
    if (ends_a_name(words[i])) break;
  }
  return name;
}

void add_name(std::vector<std::string>& names, std::string name) {
  if (name.empty() || std::find(names.begin(), names.end(), name) != names.end()) return;
  names.push_back(std::move(name));
}

// The text cut to its first `max` characters (an ill-formed sequence counts as the one U+FFFD it
// reads as).
std::string_view first_chars(std::string_view s, std::size_t max) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < max && at < s.size(); ++n) utf8::next_char(s, at);
  return s.substr(0, at);
}

// The lower-cased text and, for each character, where it starts in the typed text and in the
// lower-cased one.
struct Lowered {
  std::string text;
  std::vector<std::size_t> typed_at;
  std::vector<std::size_t> lowered_at;
};

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c);
    return;
  }
  utf8::append(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
}

Lowered lower_with_positions(std::string_view typed) {
  Lowered out;
  out.text.reserve(typed.size());
  out.typed_at.reserve(typed.size());
  out.lowered_at.reserve(typed.size());
  for (std::size_t at = 0; at < typed.size();) {
    out.typed_at.push_back(at);
    out.lowered_at.push_back(out.text.size());
    append_lower(out.text, utf8::next_char(typed, at));
  }
  return out;
}

// Where the question ends: before the earliest cut phrase of the lower-cased text, or at its end.
struct Cut {
  std::size_t lowered;  // a byte offset in the lower-cased text
  std::size_t typed;    // the same character's byte offset in the typed text
};

// The phrases are ASCII, so a match always starts on a character of the lower-cased text, and the
// character's position carries the cut over to the typed text.
Cut cut_of(const Lowered& l, std::size_t typed_size) {
  std::size_t earliest = l.text.size();
  for (std::string_view phrase : cues::kCut) earliest = std::min(earliest, cues::find(l.text, phrase));
  if (earliest == l.text.size()) return {earliest, typed_size};
  const auto it = std::lower_bound(l.lowered_at.begin(), l.lowered_at.end(), earliest);
  return {earliest, l.typed_at[static_cast<std::size_t>(it - l.lowered_at.begin())]};
}

struct Cue {
  std::optional<Kind> kind;
  bool waiting_on_me = false;
};

Cue kind_cue(std::string_view q) {
  if (cues::occurs_any(q, cues::kWaiting)) return {Kind::List, true};
  if (cues::occurs_any(q, cues::kPlan)) return {Kind::Plan};
  if (cues::occurs_any(q, cues::kCatchUp)) return {Kind::CatchUp};
  const std::vector<std::string_view> words = text::split_white_space(q);
  const std::string_view first = words.empty() ? std::string_view{} : clean(words.front());
  if (cues::is_one_of(first, cues::kListOpeners) || cues::occurs_any(q, cues::kListPhrases)) return {Kind::List};
  if (cues::is_one_of(first, cues::kQuestionOpeners)) return {Kind::Fact};
  return {};
}

// Every whitespace-separated piece of every name, lower-cased.
std::vector<std::string> name_tokens(const std::vector<std::string>& names) {
  std::vector<std::string> tokens;
  for (const std::string& name : names) {
    for (std::string_view piece : text::split_white_space(name)) tokens.push_back(lower(piece));
  }
  return tokens;
}

void read_words(Question& q, std::string_view rest) {
  const std::vector<std::string> tokens = name_tokens(q.names);
  std::vector<std::string_view> cleaned;
  for (std::string_view raw : text::split_white_space(rest)) cleaned.push_back(clean(raw));
  q.latest = std::any_of(cleaned.begin(), cleaned.end(), [](std::string_view w) { return cues::is_one_of(w, cues::kRecent); });
  for (std::string_view w : cleaned) {
    if (q.words.size() >= kMaxWords) break;
    w = without_possessive(w);
    if (w.empty() || !has_alphanumeric(w) || cues::is_one_of(w, cues::kStopWords)) continue;
    if (std::find(tokens.begin(), tokens.end(), w) != tokens.end()) continue;
    const std::string_view one = singular(w);
    if (std::find(q.words.begin(), q.words.end(), one) != q.words.end()) continue;
    q.words.emplace_back(one);
  }
}

bool ends_with_question_mark(std::string_view q) { return q.ends_with("?") || q.ends_with("\uFF1F"); }

}  // namespace

std::string_view kind_word(Kind kind) {
  switch (kind) {
    case Kind::List:
      return "list";
    case Kind::Fact:
      return "fact";
    case Kind::CatchUp:
      return "catch_up";
    case Kind::Plan:
      return "plan";
  }
  return "list";
}

std::string lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) append_lower(out, utf8::next_char(text, at));
  return out;
}

std::string_view without_possessive(std::string_view word) {
  while (word.ends_with("'s")) word.remove_suffix(2);
  const std::string typographic = std::string(kTypographicApostrophe) + "s";
  while (word.ends_with(typographic)) word.remove_suffix(typographic.size());
  return word;
}

std::string_view clean(std::string_view word) {
  // Step through characters from both ends; `begin` and `end` stay on character boundaries.
  auto trim = [](std::string_view w, auto keep) {
    std::size_t begin = 0;
    while (begin < w.size()) {
      std::size_t next = begin;
      if (keep(utf8::next_char(w, next))) break;
      begin = next;
    }
    std::size_t end = begin;
    for (std::size_t at = begin; at < w.size();) {
      if (keep(utf8::next_char(w, at))) end = at;
    }
    return w.substr(begin, end - begin);
  };
  word = trim(word, [](char32_t c) { return cues::is_alphanumeric(c) || is_kept_at_ends(c); });
  return trim(word, [](char32_t c) { return !is_kept_at_ends(c); });
}

std::string_view singular(std::string_view word) {
  if (word.size() <= 3) return word;
  const bool ascii_letters = std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  if (!ascii_letters || !word.ends_with('s')) return word;
  if (word.ends_with("ss") || word.ends_with("us") || word.ends_with("is")) return word;
  return word.substr(0, word.size() - 1);
}

std::vector<std::string> read_names(std::string_view text) {
  const std::vector<std::string_view> words = text::split_white_space(text);
  std::vector<std::string> names;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view cleaned = clean(words[i]);
    const std::string form = lower(cleaned);
    const bool has_next = i + 1 < words.size();
    if (form == "from" || form == "with" || form == "by") {
      if (!has_next) continue;
      if (without_possessive(lower(clean(words[i + 1]))) == "me") {
        add_name(names, "me");
      } else {
        add_name(names, collect_name(words, i + 1));
      }
    } else if (form == "did" || form == "has" || form == "does") {
      if (has_next) add_name(names, collect_name(words, i + 1));
    } else if (ends_with_possessive(form)) {
      if (starts_upper(cleaned) && !is_never_a_name(cleaned)) add_name(names, std::string(without_typed_possessive(cleaned)));
    }
  }
  return names;
}

Question read_question(std::string_view text, std::int64_t now, const Zone& zone) {
  // The first characters, as well-formed UTF-8 (each ill-formed sequence one U+FFFD), trimmed.
  const std::string head = utf8::repaired(first_chars(text, kMaxChars));
  const std::string_view typed = text::trim(head);
  const Lowered lowered = lower_with_positions(typed);
  const Cut cut = cut_of(lowered, typed.size());
  const std::string_view typed_text = typed.substr(0, cut.typed);
  const std::string_view q = std::string_view(lowered.text).substr(0, cut.lowered);

  Question out;
  const Cue cue = kind_cue(q);
  out.waiting_on_me = cue.waiting_on_me;

  DateReading dates = read_dates(q, now, zone);
  out.after = dates.range.after;
  out.before = dates.range.before;
  out.dated = dates.dated;

  if (!out.waiting_on_me) out.names = read_names(typed_text);

  if (cue.kind) {
    out.kind = *cue.kind;
    out.sure = true;
  } else if (ends_with_question_mark(q)) {
    out.kind = Kind::Fact;
    out.sure = false;
  } else {
    out.kind = Kind::List;
    out.sure = out.after || out.before || !out.names.empty();
  }

  out.upcoming = cues::occurs_any(q, cues::kAhead);
  read_words(out, dates.rest);
  return out;
}

}  // namespace velmio::question
