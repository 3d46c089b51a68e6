// UTF-8 stepping, writing and checking: the one decoder and encoder every module uses.
//
// Mail, folder names, keyring data and web answers all arrive as bytes that may not be UTF-8;
// the decoder reads them leniently (an ill-formed sequence reads as U+FFFD) so hostile bytes can
// change an answer but never the bounds of a loop, and `is_valid` is the strict test for callers
// that refuse such input instead. No character properties here (those live in base/text.h).
// All functions are pure, allocate only their result and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmio::utf8 {

inline constexpr char32_t kReplacement = U'\uFFFD';

// The code point starting at byte `at`, advancing `at` past it. An ill-formed or truncated
// sequence gives U+FFFD and advances past its maximal subpart (the longest prefix that could
// start a well-formed sequence, at least one byte), so one bad byte never swallows the good
// character after it. `at` must be below `s.size()`.
char32_t next_char(std::string_view s, std::size_t& at);

// Appends the UTF-8 form of `c`. Surrogates and values above U+10FFFF are no scalar values and
// are written as U+FFFD.
void append(std::string& out, char32_t c);

// Whether `s` is well-formed UTF-8 (Unicode table 3-7): no overlong forms, surrogates, values
// above U+10FFFF or truncated sequences. An encoded U+FFFD is well-formed.
bool is_valid(std::string_view s);

// `s` as well-formed UTF-8: unchanged when it is, else every ill-formed sequence replaced by
// U+FFFD as next_char reads it.
std::string repaired(std::string_view s);

// Whether any character of the (valid UTF-8) text satisfies the test.
template <class Test>
bool any_char(std::string_view s, Test test) {
  for (std::size_t i = 0; i < s.size();)
    if (test(next_char(s, i))) return true;
  return false;
}

// A C0 or C1 control character, or DEL.
inline bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

}  // namespace velmio::utf8
