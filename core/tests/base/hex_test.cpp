// Hex text of bytes: every nibble value, high nibble first, appended after what is there.
#include <gtest/gtest.h>

#include <array>

#include "base/hex.h"

namespace velmio {
namespace {

TEST(Hex, EncodesHighNibbleFirstInLowerCase) {
  const std::array<unsigned char, 8> bytes{0x00, 0x01, 0x0F, 0x10, 0x7F, 0x80, 0xAB, 0xFF};
  EXPECT_EQ(hex::encode(bytes), "00010f107f80abff");
  EXPECT_EQ(hex::encode(std::span<const unsigned char>{}), "");
  std::string out = "[";
  hex::append(out, std::string_view("\xDE\xAD" "A", 3));
  EXPECT_EQ(out, "[dead41");
}

}  // namespace
}  // namespace velmio
