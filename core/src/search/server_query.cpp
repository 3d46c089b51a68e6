/*
 * Turns a parsed search into the key list of an IMAP SEARCH. User text first loses its control
 * characters, then becomes the string argument of a key; alternatives for one field fold into a
 * single OR criterion, and the resulting parts are combined so that all must hold. The charset is
 * settled last, from a flag gathered over the same cleaned texts.
 */
#include "search/server_query.h"

#include <algorithm>
#include <array>

#include "base/civil.h"
#include "base/utf8.h"

namespace velmio::search {

namespace {

// Takes code points, not bytes: 0x80 to 0x9F also occur as continuation bytes of ordinary letters,
// such as the second byte of "É" (C3 89).
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool all_ascii(std::string_view text) {
  // Where char is signed, a byte such as 0xC3 is negative and would pass as below 0x80 without the
  // cast.
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string without_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t c = utf8::next_char(text, at);
    if (!is_control(c)) utf8::append(out, c);
  }
  return out;
}

std::string imap_string(std::string_view text) {
  std::string out = "\"";
  for (char c : without_controls(text)) {
    // For example a"b\c comes out as "a\"b\\c".
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string imap_date(std::int64_t unix_seconds) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const civil::Date c = civil::civil_from_days(civil::days_of(unix_seconds));
  return std::to_string(c.day) + "-" + kMonths[c.month - 1] + "-" + std::to_string(c.year);
}

std::optional<imap::SearchCriteria> imap_any(std::string_view key, const std::vector<std::string>& values) {
  if (values.empty()) return std::nullopt;
  imap::SearchCriteria out = imap::SearchCriteria::key_string(key, without_controls(values.front()));
  for (std::size_t i = 1; i < values.size(); ++i) {
    // Two alternatives each: the earlier group stays whole on the left.
    out = imap::SearchCriteria::any_of({out, imap::SearchCriteria::key_string(key, without_controls(values[i]))});
  }
  return out;
}

std::optional<imap::SearchCriteria> server_query(const SearchFilters& filters) {
  std::vector<imap::SearchCriteria> parts;
  bool ascii = true;
  // Tests the text after cleaning, so a dropped U+0085 does not ask for a charset. Once false, the
  // flag stays false.
  auto note = [&ascii](const std::vector<std::string>& values) {
    for (const auto& v : values) ascii = ascii && all_ascii(without_controls(v));
  };
  std::vector<std::string> words;
  for (const auto& w : filters.words) {
    if (has_letters(w)) words.push_back(w);
  }
  note(words);
  for (const auto& w : words) parts.push_back(imap::SearchCriteria::key_string("TEXT", without_controls(w)));
  std::vector<std::string> similar;
  for (const auto& w : filters.similar) {
    if (has_letters(w)) similar.push_back(w);
  }
  note(similar);
  note(filters.from);
  note(filters.to);
  if (auto any = imap_any("TEXT", similar)) parts.push_back(std::move(*any));
  if (auto any = imap_any("FROM", filters.from)) parts.push_back(std::move(*any));
  if (auto any = imap_any("TO", filters.to)) parts.push_back(std::move(*any));
  // Must come before the flags are added, so unread alone gives none. Dates count by presence: an
  // `after` of 0 still gives "SINCE 1-Jan-1970".
  if (parts.empty() && !filters.after && !filters.before) return std::nullopt;
  if (filters.after) parts.push_back(imap::SearchCriteria::constant("SINCE " + imap_date(*filters.after)));
  if (filters.before) parts.push_back(imap::SearchCriteria::constant("BEFORE " + imap_date(*filters.before)));
  if (filters.unread) parts.push_back(imap::SearchCriteria::constant("UNSEEN"));
  if (filters.starred) parts.push_back(imap::SearchCriteria::constant("FLAGGED"));
  // The check above guarantees at least one part here.
  imap::SearchCriteria out = imap::SearchCriteria::all_of(parts);
  if (!ascii) out.with_utf8_charset();
  return out;
}

}  // namespace velmio::search
