// Random identifiers: length, alphabet and that two draws differ.
#include <gtest/gtest.h>

#include <set>

#include "base/crypto.h"

namespace velmio {
namespace {

TEST(Crypto, RandomHexIsLowerCaseHexOfTwiceTheByteCount) {
  for (std::size_t n : {0u, 1u, 16u, 1000u}) {
    SCOPED_TRACE(n);
    const std::string hex = crypto::random_hex(n);
    EXPECT_EQ(hex.size(), 2 * n);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  std::set<std::string> draws;
  for (int i = 0; i < 100; ++i) draws.insert(crypto::random_hex(16));
  EXPECT_EQ(draws.size(), 100u);
  // Every digit shows up in a long draw: the nibbles are not stuck.
  const std::string long_draw = crypto::random_hex(4096);
  for (char c : std::string("0123456789abcdef")) EXPECT_NE(long_draw.find(c), std::string::npos) << c;
}

}  // namespace
}  // namespace velmio
