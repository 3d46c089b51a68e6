// Unicode helpers of the text rules; see text.h.
#include "base/text.h"

#include "base/ascii.h"
#include "base/utf8.h"

#include <memory>

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>

namespace velmio::text {

using utf8::next_char;

// ASCII is answered here, so ICU is asked only from U+0080 on; trim, trim_start and
// split_white_space all rest on this test.
bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0;
}

// UTF-8 is decoded only forwards, so the right end is not searched from the back: the second loop
// reads the whole rest and remembers where the last non-white character ended. " a b " gives begin
// 1 and end 4, the view "a b". A text of white space alone leaves both at its size, an empty view.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_char(s, next))) break;
    begin = next;
  }
  std::size_t end = begin;  // end of the last non-white character seen so far
  for (std::size_t at = begin; at < s.size();) {
    if (!is_white_space(next_char(s, at))) end = at;
  }
  return s.substr(begin, end - begin);
}

std::string_view letters_inside(std::string_view s) {
  // The size serves as "nothing found yet", since a character's start is below it. "(March" ends
  // with begin 1 and end 6; a text without letters or numbers keeps end 0 and gives an empty view.
  std::size_t begin = s.size();
  std::size_t end = 0;
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t start = at;
    if (!is_letter_or_number(next_char(s, at))) continue;
    if (begin == s.size()) begin = start;
    end = at;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view{};
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  bool in_piece = false;
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t here = at;
    const bool white = is_white_space(next_char(s, at));
    // The piece ends where the white character starts (`here`), not at `at`, which already lies
    // past it; that character may take several bytes.
    if (white && in_piece) pieces.push_back(s.substr(start, here - start));
    if (!white && !in_piece) start = here;
    in_piece = !white;
  }
  // The last piece has no white space after it to close it in the loop.
  if (in_piece) pieces.push_back(s.substr(start));
  return pieces;
}

bool is_letter_or_number(char32_t c) {
  // Setting bit 0x20 folds A to Z onto a to z ('A' 0x41 becomes 0x61), while neighbours such as
  // '@' (0x60) and '[' (0x7B) still fall outside the range.
  if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool is_upper(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_LU_MASK) != 0;
}

bool is_alphabetic_or_numeric(char32_t c) {
  if (c < 0x80) return is_letter_or_number(c);
  const auto u = static_cast<UChar32>(c);
  // The Number categories are added because the Alphabetic property leaves decimal digits out.
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) != 0 || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

namespace {

struct CaseMapClose {
  void operator()(UCaseMap* map) const { ucasemap_close(map); }
};
using CaseMap = std::unique_ptr<UCaseMap, CaseMapClose>;

// One case map per thread: ICU case maps are not safe to share while in use.
UCaseMap* root_case_map() {
  // Opened at a thread's first use and closed when that thread ends. A failed open leaves null for
  // the rest of the thread, which `lower` must handle.
  thread_local CaseMap map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return CaseMap(ucasemap_open("", 0, &status));
  }();
  return map.get();
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

// Pure ASCII never reaches ICU. Whenever ICU can't do the work (no case map, a text too long, an
// error), only the ASCII letters are lowered, so the caller gets a usable text in every case.
std::string lower(std::string_view s) {
  if (is_ascii(s)) return ascii::lower(s);
  UCaseMap* map = root_case_map();
  // ICU takes 32-bit signed lengths. At this limit the buffer below is 1,610,612,738 bytes, which
  // still fits.
  if (map == nullptr || s.size() > 0x3FFFFFFF) return ascii::lower(s);
  const auto length = static_cast<std::int32_t>(s.size());
  // Lower case grows UTF-8 by at most half again (İ: 2 bytes to 3); start with room for that.
  std::string out(s.size() + s.size() / 2 + 4, '\0');
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t written = ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()),
                                              s.data(), length, &status);
  // On overflow ICU returns the length it needs, so the second try has exactly enough room. The
  // status must be reset first: ICU functions do nothing when handed a failure.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(written), '\0');
    status = U_ZERO_ERROR;
    written = ucasemap_utf8ToLower(map, out.data(), static_cast<std::int32_t>(out.size()), s.data(),
                                   length, &status);
  }
  if (U_FAILURE(status)) return ascii::lower(s);
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  // Each call of next_char advances at least one byte, so the loop ends on ill-formed input too.
  for (std::size_t at = 0; at < s.size(); ++count) next_char(s, at);
  return count;
}

std::string_view first_chars(std::string_view s, std::size_t count) {
  std::size_t at = 0;
  // Cuts only between characters, so a multi-byte one is never split; a count beyond the text
  // gives all of it.
  for (std::size_t n = 0; n < count && at < s.size(); ++n) next_char(s, at);
  return s.substr(0, at);
}

bool is_format(char32_t c) {
  if (c < 0x80) return false;
  return u_charType(static_cast<UChar32>(c)) == U_FORMAT_CHAR;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }
bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

// ---- mail text

namespace {

std::string_view trim_start(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_char(s, next))) break;
    begin = next;
  }
  return s.substr(begin);
}

// Expects a line already trimmed; the lower-casing is for is_attribution, which compares with
// lower-case words.
bool is_quote_line(std::string_view trimmed) {
  return trimmed.starts_with(">") || is_attribution(ascii::lower(trimmed));
}

bool starts_history(std::string_view trimmed) {
  return ascii::lower(trimmed).starts_with("-----original message");
}

}  // namespace

std::string clean_subject(std::string_view subject) {
  std::string_view s = trim(subject);
  // One prefix goes per round until none matches: "Re: FW: Lunch" becomes "FW: Lunch", then
  // "Lunch". The white space is trimmed after each cut so that the next prefix stands at the
  // start.
  for (;;) {
    std::size_t cut = 0;
    for (std::string_view prefix : {"re:", "fw:", "fwd:"}) {
      if (ascii::starts_with_nocase(s, prefix)) {
        cut = prefix.size();
        break;
      }
    }
    if (cut == 0) break;
    s = trim_start(s.substr(cut));
  }
  return std::string(s);
}

bool is_reply_subject(std::string_view subject) { return ascii::starts_with_nocase(trim_start(subject), "re:"); }

std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t feed = s.find('\n', start);
    if (feed == std::string_view::npos) {
      // What follows the last feed is a line even when empty: "a\n" gives "a" and "", and an empty
      // text gives one empty line.
      lines.push_back(s.substr(start));
      return lines;
    }
    lines.push_back(s.substr(start, feed - start));
    start = feed + 1;
  }
}

bool is_attribution(std::string_view lowered) { return lowered.starts_with("on ") && lowered.ends_with("wrote:"); }

std::string without_quotes(std::string_view input) {
  const std::vector<std::string_view> lines = lines_of(input);

  // Top-posted unless some line after the first ">" line is neither quoted nor an attribution:
  // then the writer answered between quotes, and the quotes are only cut out.
  bool seen_quote = false;
  bool interleaved = false;
  for (std::string_view raw : lines) {
    const std::string_view line = trim(raw);
    // Blank lines below a quote are no answer and must not make the reply interleaved.
    if (line.empty()) continue;
    if (!seen_quote) seen_quote = line.starts_with(">");
    if (!seen_quote) continue;
    if (!is_quote_line(line)) {
      interleaved = true;
      break;
    }
  }

  // "Hi", "> a", "Yes", "> b" is interleaved and gives "Hi" and "Yes"; "Thanks", "> a", "> b"
  // stops at the first quote and gives "Thanks".
  std::string out;
  for (std::string_view raw : lines) {
    const std::string_view line = trim(raw);
    if (starts_history(line)) break;
    if (is_quote_line(line)) {
      if (!interleaved) break;
      continue;
    }
    // Blank lines inside the text stay as empty lines; those at either end go with the final trim.
    out.append(line).push_back('\n');
  }
  return std::string(trim(out));
}

std::string percent_encoded(std::string_view text, std::string_view kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       kept.find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      // Must be unsigned: a negative char would shift to a negative index into kHex. Encoding goes
      // byte by byte, so "é" (C3 A9) becomes "%C3%A9".
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

}  // namespace velmio::text
