// ASCII-only text helpers. Protocol names, host names, IMAP flags and schema words compare
// without regard to the case of A-Z only: every other byte (non-ASCII letters included) stays as
// it is, so the result never depends on a locale.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmio::ascii {

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether `s` starts with `prefix`, A-Z matching a-z.
inline bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && iequals(s.substr(0, prefix.size()), prefix);
}

// Without ASCII white space (space, tab, CR, LF, FF, VT) at both ends.
inline std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace velmio::ascii
