// Base64 encoding and decoding; see base64.h.
#include "base/base64.h"

#include <cstdint>

namespace velmio::base64 {
namespace {

std::string_view chars(Alphabet alphabet) {
  switch (alphabet) {
    case Alphabet::Standard: return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    case Alphabet::Url: return "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  }
  return {};
}

}  // namespace

std::string encode(std::string_view bytes, Alphabet alphabet, Padding padding) {
  const std::string_view table = chars(alphabet);
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Holds pending bits at the low end; `count` says how many are still unwritten. Older bits drift
  // off the top of the unsigned value and are masked out on reading.
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    count += 8;
    while (count >= 6) {
      count -= 6;
      out.push_back(table[(bits >> count) & 0x3F]);
    }
  }
  // The last 2 or 4 bits are filled with zeros on the right: "M" (01001101) gives 'T' from 010011,
  // then 01 becomes 010000, 'Q', so "TQ==".
  if (count > 0) out.push_back(table[(bits << (6 - count)) & 0x3F]);
  if (padding == Padding::With) {
    while (out.size() % 4 != 0) out.push_back('=');
  }
  return out;
}

std::optional<std::string> decode(std::string_view text, Alphabet alphabet, Padding padding) {
  if (padding == Padding::With) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two are taken off; a third stays and fails the table lookup.
    for (int i = 0; i < 2 && text.ends_with('='); ++i) text.remove_suffix(1);
  }
  // One character left over carries 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  const std::string_view table = chars(alphabet);
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const auto at = table.find(c);
    if (at == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<std::uint32_t>(at);
    count += 6;
    // Up to 4 bits may remain unused, so "TQ" and "TR" both decode to "M".
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<char>((bits >> count) & 0xFF));
    }
  }
  return out;
}

}  // namespace velmio::base64
