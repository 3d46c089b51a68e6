// UTF-8 decoding and encoding; see utf8.h.
#include "base/utf8.h"

namespace velmio::utf8 {

char32_t next_char(std::string_view s, std::size_t& at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) {
    ++at;
    return b0;
  }
  // Well-formed sequences (Unicode table 3-7): the lead byte fixes the length and the range of
  // the second byte, which excludes overlong forms, surrogates and values above U+10FFFF.
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t c = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++at;
    return kReplacement;
  }
  std::size_t k = at + 1;
  for (std::size_t n = 1; n < len; ++n, ++k) {
    if (k >= s.size()) {
      at = k;
      return kReplacement;
    }
    const unsigned char b = byte(k);
    const unsigned char min = n == 1 ? lo : 0x80, max = n == 1 ? hi : 0xBF;
    if (b < min || b > max) {
      at = k;  // the offending byte starts the next character
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  at = k;
  return c;
}

void append(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid(std::string_view s) {
  // A replacement character that was not in the input marks an ill-formed sequence.
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t start = at;
    if (next_char(s, at) == kReplacement && s.substr(start, 3) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

std::string repaired(std::string_view s) {
  if (is_valid(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t at = 0; at < s.size();) append(out, next_char(s, at));
  return out;
}

}  // namespace velmio::utf8
