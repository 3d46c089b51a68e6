// Base64: the RFC 4648 vectors both ways, the URL alphabet, unpadded text, and what is refused.
#include <gtest/gtest.h>

#include "base/base64.h"

namespace velmio {
namespace {

using base64::Alphabet;
using base64::Padding;

TEST(Base64, KnownVectorsRoundTrip) {
  struct Case { std::string_view bytes, padded, unpadded; };
  // The lengths run from zero to six bytes, so groups ending in one, two or three bytes each
  // occur: one byte leaves two characters and two pads, two bytes leave three and one.
  const Case cases[] = {
      {"", "", ""},           {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},         {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"}, {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(base64::encode(c.bytes), c.padded);
    EXPECT_EQ(base64::encode(c.bytes, Alphabet::Standard, Padding::Without), c.unpadded);
    EXPECT_EQ(base64::decode(c.padded), std::string(c.bytes));
    EXPECT_EQ(base64::decode(c.unpadded, Alphabet::Standard, Padding::Without), std::string(c.bytes));
  }
}

TEST(Base64, AlphabetsDifferInTheirLastTwoCharacters) {
  // The first three bytes split into four groups of 111110, value 62, which gives "++++" or
  // "----". The last byte, 0xFF, gives 63 and then 48, so "/w" or "_w".
  const std::string bytes("\xFB\xEF\xBE\xFF", 4);
  EXPECT_EQ(base64::encode(bytes), "++++/w==");
  EXPECT_EQ(base64::encode(bytes, Alphabet::Url, Padding::Without), "----_w");
  EXPECT_EQ(base64::decode("----_w", Alphabet::Url, Padding::Without), bytes);
  EXPECT_EQ(base64::decode("----_w", Alphabet::Standard, Padding::Without), std::nullopt);
  // The padding and length are right for this call, so the refusal can only come from "+" and "/".
  EXPECT_EQ(base64::decode("++++/w==", Alphabet::Url), std::nullopt);
}

TEST(Base64, BadTextIsRefused) {
  struct Case { std::string_view name, text; Padding padding; };
  // A lone last character holds six bits, too few for a byte, so "Zm9vY" is refused even without
  // padding. "Zm9v\r\n" has six characters, a length unpadded text may have, so it is the line
  // break itself that fails there.
  const Case cases[] = {
      {"padded length not a multiple of four", "Zm9", Padding::With},
      {"three pad characters", "Zg===", Padding::With},
      {"pad only", "====", Padding::With},
      {"pad in the middle", "Zg==Zm9v", Padding::With},
      {"one character left over", "Zm9vY", Padding::Without},
      {"pad where none is allowed", "Zg==", Padding::Without},
      {"white space", "Zm9v Zg==", Padding::With},
      {"line break", "Zm9v\r\n", Padding::Without},
      {"outside the alphabet", "Zm9*", Padding::With},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(base64::decode(c.text, Alphabet::Standard, c.padding), std::nullopt);
  }
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  // Dropping n leading bytes leaves 256 down to 250, and these lengths leave remainders of 1, 0
  // and 2 when divided by three.
  for (std::size_t n = 0; n <= 6; ++n) {  // every remainder of the last group
    // Byte values above 127 stay in each part, so a decoder or encoder that treats char as signed
    // would show up here.
    const std::string part = bytes.substr(n);
    EXPECT_EQ(base64::decode(base64::encode(part)), part);
    EXPECT_EQ(base64::decode(base64::encode(part, Alphabet::Url, Padding::Without), Alphabet::Url, Padding::Without), part);
  }
}

}  // namespace
}  // namespace velmio
