// Finding one-time codes; see codes.h.
#include "classify/codes.h"

#include <array>
#include <cstdlib>
#include <vector>

#include "base/ascii.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmio::codes {

namespace {

// The punctuation trimmed from both ends of a raw word.
bool is_edge_mark(char32_t c) {
  switch (c) {
    case U'(': case U')': case U'.': case U',': case U':': case U';': case U'!': case U'?':
    case U'"': case U'\'': case U'[': case U']': case U'{': case U'}':
    case U'\u00AB': case U'\u00BB': case U'\u201C': case U'\u201D':
      return true;
    default:
      return false;
  }
}

// Reads whole characters, not bytes, because marks such as the curly quotes take several bytes in
// UTF-8. A word made only of marks gives an empty view.
std::string_view trim_marks(std::string_view word) {
  std::size_t begin = 0;
  while (begin < word.size()) {
    std::size_t next = begin;
    if (!is_edge_mark(utf8::next_char(word, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  // `end` moves only past characters that are not marks, so marks inside the word survive:
  // "(12.34)." becomes "12.34".
  for (std::size_t at = begin; at < word.size();) {
    if (!is_edge_mark(utf8::next_char(word, at))) end = at;
  }
  return word.substr(begin, end - begin);
}

// A text's raw words (split at white space) and the same words trimmed of edge marks; a trimmed
// word may be empty and still holds its place.
struct Words {
  // Both lists share their indexes and hold views into the text given to words_of, which must
  // outlive them. The raw form is kept because ends_sentence needs the punctuation that trimming
  // removes.
  std::vector<std::string_view> raw;
  std::vector<std::string_view> trimmed;
};

Words words_of(std::string_view s) {
  Words w;
  w.raw = text::split_white_space(s);
  w.trimmed.reserve(w.raw.size());
  for (std::string_view r : w.raw) w.trimmed.push_back(trim_marks(r));
  return w;
}

// Both bounds are inclusive, and only ASCII digits count.
bool is_digits(std::string_view s, std::size_t min, std::size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Lower-case letters rule a word out, which keeps ordinary words from passing. "AB12CD" passes
// with two digits and four letters; "WINDOWS7" has the right length but one digit, so it fails.
// Digits alone also fail here and are left to is_digits.
bool is_mixed(std::string_view s) {
  if (s.size() < 6 || s.size() > 8) return false;
  std::size_t digits = 0;
  std::size_t letters = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9') ++digits;
    else if (c >= 'A' && c <= 'Z') ++letters;
    else return false;
  }
  return digits >= 2 && letters >= 1;
}

// "#" is not an edge mark, so it is still there after trimming and is removed here: "#ticket"
// counts as "ticket", and a lone "#" becomes empty and matches nothing.
bool is_reference_word(std::string_view word) {
  static constexpr std::array<std::string_view, 15> references{
      "no",     "id",     "ref",    "fax",     "call",    "case",    "order",    "phone",
      "ticket", "number", "invoice", "account", "booking", "tracking", "reference"};
  const std::string lowered = text::lower(word);
  std::string_view w = lowered;
  while (w.starts_with('#')) w.remove_prefix(1);
  for (std::string_view r : references) {
    if (w == r) return true;
  }
  return false;
}

bool begins_or_ends(std::string_view word, std::string_view part) {
  return word.starts_with(part) || word.ends_with(part);
}

// Both words must already be lower-cased, as says_code does. "pin" has to be the whole word, or
// "pink" would count; "password" counts only after "one-time" or after the "time" of "one time".
bool is_cue_word(std::string_view lowered, std::optional<std::string_view> before_lowered) {
  if (lowered == "pin") return true;
  if (lowered == "password" && before_lowered && (*before_lowered == "one-time" || *before_lowered == "time"))
    return true;
  static constexpr std::array<std::string_view, 10> edges{"code",  "otp",       "passcode",    "verif",
                                                          "one-time", "2fa",    "two-factor",  "authenticat",
                                                          "código", "codice"};
  // Matching at either end takes in "codes" and "verification" through "verif", but leaves out a
  // word like "encoded".
  for (std::string_view e : edges) {
    if (begins_or_ends(lowered, e)) return true;
  }
  // Chinese and Japanese are written without blanks between words, so a cue can sit in the middle
  // of a longer raw word.
  static constexpr std::array<std::string_view, 4> inside{"验证码", "認証", "인증", "কোড"};
  for (std::string_view i : inside) {
    if (text::contains(lowered, i)) return true;
  }
  return false;
}

// Takes the raw word, since a trimmed one has lost its last mark. A comma breaks the link as well;
// a colon does not.
bool ends_sentence(std::string_view raw) {
  if (raw.empty()) return false;
  const char last = raw.back();
  return last == ',' || last == '.' || last == '!' || last == ';' || last == '?';
}

bool is_word_is(std::string_view w) { return ascii::iequals(w, "is"); }

// `position` is the index of the first word used. `words` tells near_a_cue how far to skip and
// is_close_by_is where the next word stands.
struct Candidate {
  std::string code;
  std::size_t position = 0;
  std::size_t words = 1;  // 2 when two groups were joined
};

// The candidate that starts at word `i`, if any.
std::optional<Candidate> candidate_at(const Words& w, std::size_t i) {
  const std::string_view word = w.trimmed[i];
  const std::string_view next = i + 1 < w.trimmed.size() ? w.trimmed[i + 1] : std::string_view{};
  const bool next_is_group = is_digits(next, 3, 4);
  const std::size_t dash = word.find('-');
  // Splits at the first dash: "123-456" gives "123456", while "123-456-789" leaves "456-789" as
  // the second half, which is not all digits, and so gives no candidate.
  if (dash != std::string_view::npos && is_digits(word.substr(0, dash), 3, 4) &&
      is_digits(word.substr(dash + 1), 3, 4)) {
    return Candidate{std::string(word.substr(0, dash)).append(word.substr(dash + 1)), i, 1};
  }
  if (is_digits(word, 4, 8)) {
    // Four digits may be the first half of a longer code: "1234 5678" becomes "12345678". Five to
    // eight digits stand alone.
    if (word.size() == 4 && next_is_group) return Candidate{std::string(word).append(next), i, 2};
    return Candidate{std::string(word), i, 1};
  }
  // Three digits are too few for a code and count only with a second group after them.
  if (is_digits(word, 3, 3) && next_is_group) return Candidate{std::string(word).append(next), i, 2};
  if (is_mixed(word)) return Candidate{std::string(word), i, 1};
  return std::nullopt;
}

// The indexes are unsigned, so the smaller is taken from the larger to keep the result from
// wrapping.
std::size_t distance(std::size_t a, std::size_t b) { return a > b ? a - b : b - a; }

// A code joined to a nearby cue by "is" counts as next to it: "123456 is your code", "your code
// is 123456".
bool is_close_by_is(const Words& w, const Candidate& c, const std::vector<std::size_t>& cues) {
  const std::size_t after = c.position + c.words;
  if (after < w.trimmed.size() && is_word_is(w.trimmed[after])) {
    for (std::size_t cue : cues) {
      // The cue must be one of the four words after "is". In "123456 is your code" the "is" stands
      // at 1 and the cue at 3, within 2 to 5. No word from "is" up to the cue may end a sentence
      // or clause.
      if (cue < after + 1 || cue > after + 4) continue;
      bool broken = false;
      for (std::size_t k = after; k < cue && !broken; ++k) broken = ends_sentence(w.raw[k]);
      if (!broken) return true;
    }
  }
  if (c.position >= 1 && is_word_is(w.trimmed[c.position - 1])) {
    const std::size_t is_at = c.position - 1;
    for (std::size_t cue : cues) {
      // Backwards the cue may lie up to 16 words before "is", leaving room for a long service
      // name. The first test also keeps the subtraction from wrapping. The cue word itself is
      // checked for an ending mark, so "code. This is 123456" does not link.
      if (cue >= is_at || is_at - cue > 16) continue;
      bool broken = false;
      for (std::size_t k = cue; k < is_at && !broken; ++k) broken = ends_sentence(w.raw[k]);
      if (!broken) return true;
    }
  }
  return false;
}

std::optional<std::string> near_a_cue(std::string_view subject, std::string_view preview) {
  std::string joined(subject);
  // Joining lets a cue in the subject serve a number in the preview. The added full stop sticks to
  // the subject's last word, so a link by "is" cannot run across the border. The words are views
  // into `joined`, which therefore has to live until the end.
  joined.append(". ").append(preview);
  const Words w = words_of(joined);

  std::vector<std::size_t> cues;
  for (std::size_t i = 0; i < w.trimmed.size(); ++i) {
    const auto before = i == 0 ? std::nullopt : std::optional<std::string_view>(w.trimmed[i - 1]);
    if (says_code(w.trimmed[i], before)) cues.push_back(i);
  }
  if (cues.empty()) return std::nullopt;

  std::optional<Candidate> best;
  std::size_t best_distance = 0;
  for (std::size_t i = 0; i < w.trimmed.size(); ++i) {
    std::optional<Candidate> c = candidate_at(w, i);
    if (!c) continue;
    const std::size_t skip_to = i + c->words - 1;  // a joined second half is used up
    // Looks two words back, so that "order number 123456" and "phone is 123456" are both left out.
    const bool after_reference = (i >= 1 && is_reference_word(w.trimmed[i - 1])) ||
                                 (i >= 2 && is_reference_word(w.trimmed[i - 2]));
    if (!after_reference) {
      std::size_t d = distance(i, cues.front());
      for (std::size_t cue : cues) d = std::min(d, distance(i, cue));
      // Lets a distant cue count: in "Your code for signing in to the Example shop today is 4821"
      // the distance is 10, beyond the reach of 3 for four digits, but the "is" brings it down to
      // 1.
      if (d > 1 && is_close_by_is(w, *c, cues)) d = 1;
      // Four digits can easily be a year or an amount, so they must stand closer to a cue than
      // longer codes.
      const std::size_t reach = c->code.size() == 4 ? 3 : 8;
      // Strictly less, so of two equally close candidates the earlier one stays.
      if (d <= reach && (!best || d < best_distance)) {
        best = std::move(c);
        best_distance = d;
      }
    }
    i = skip_to;
  }
  if (!best) return std::nullopt;
  return std::move(best->code);
}

// The looser second try: the cue must be in the subject, distance no longer matters, and in return
// only unbroken numbers of 6 to 8 digits qualify.
std::optional<std::string> alone_in_preview(std::string_view subject, std::string_view preview) {
  const Words s = words_of(subject);
  if (s.trimmed.empty()) return std::nullopt;
  bool cue = false;
  for (std::size_t i = 0; i < s.trimmed.size() && !cue; ++i) {
    const auto before = i == 0 ? std::nullopt : std::optional<std::string_view>(s.trimmed[i - 1]);
    cue = says_code(s.trimmed[i], before);
  }
  if (!cue) return std::nullopt;

  const Words p = words_of(preview);
  std::vector<std::string_view> found;
  for (std::size_t j = 0; j < p.trimmed.size(); ++j) {
    if (!is_digits(p.trimmed[j], 6, 8)) continue;
    // A colon announces the number, so "number: 123456" counts although "number 123456" does not.
    // Only one word back is looked at here.
    const bool counts = j == 0 || p.raw[j - 1].ends_with(':') || !is_reference_word(p.trimmed[j - 1]);
    if (!counts) continue;
    // The same number repeated in a row counts once.
    if (found.empty() || found.back() != p.trimmed[j]) found.push_back(p.trimmed[j]);
  }
  // With two different numbers nothing tells which is the code, so none is given.
  if (found.size() != 1) return std::nullopt;
  return std::string(found.front());
}

}  // namespace

// The cue test needs the word before as well, for "one-time password"; the same word can then veto
// a cue, as in "promo code". At the start of a text there is nothing to veto it.
bool says_code(std::string_view word, std::optional<std::string_view> before) {
  const std::string lowered = text::lower(word);
  std::optional<std::string> before_lowered;
  if (before) before_lowered = text::lower(*before);
  if (!is_cue_word(lowered, before_lowered)) return false;
  if (!before_lowered) return true;
  static constexpr std::array<std::string_view, 18> not_codes{
      "promo",    "coupon",  "postal", "discount", "referral", "tracking",     "gift",  "area",   "voucher",
      "country",  "booking", "confirmation", "error", "status", "source",     "zip",   "bar",    "qr"};
  for (std::string_view n : not_codes) {
    if (*before_lowered == n) return false;
  }
  return true;
}

std::optional<std::string> one_time_code(std::string_view subject, std::string_view preview) {
  if (auto code = near_a_cue(subject, preview)) return code;
  return alone_in_preview(subject, preview);
}

void add_code(ThreadSummary& row) {
  // Assigned even when nothing is found, so running it again on a changed row drops a code that
  // its text no longer holds.
  if (row.risk == 0) row.code = one_time_code(row.subject, row.snippet);
}

void add_codes(std::vector<ThreadSummary>& rows) {
  for (ThreadSummary& row : rows) add_code(row);
}

}  // namespace velmio::codes
