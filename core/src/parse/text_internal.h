// Internal helpers shared by the parse module's sources: UTF-8 stepping and Unicode white space.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmio::parse::detail {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at `i` and moves `i` past it. An invalid sequence yields U+FFFD and moves
// past its maximal subpart (the longest prefix that could start a valid sequence), so one bad
// byte never swallows the good character after it.
char32_t next_char(std::string_view s, std::size_t& i);

void append_utf8(std::string& out, char32_t c);

// Unicode White_Space.
bool is_space(char32_t c);

// Trims Unicode white space from both ends (input must be valid UTF-8).
std::string_view trim(std::string_view s);

}  // namespace velmio::parse::detail
