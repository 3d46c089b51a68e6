// Lower-case hexadecimal text of bytes, high nibble first: identifiers, digests, database keys
// and byte strings carried through JSON. Pure; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace velmio::hex {

// Appends two lower-case hex digits per byte of `bytes` to `out`.
inline void append(std::string& out, std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
}

inline void append(std::string& out, std::string_view bytes) {
  append(out, std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// The value of one hex digit of either case, or -1 for any other character.
constexpr int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The hex text of `bytes`: twice as many characters as bytes.
inline std::string encode(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(2 * bytes.size());
  append(out, bytes);
  return out;
}

}  // namespace velmio::hex
