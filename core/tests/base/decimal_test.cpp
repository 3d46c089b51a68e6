// Checked decimal reading: what counts as a number, and the edges where a value stops fitting.
#include <gtest/gtest.h>

#include "base/decimal.h"

namespace velmio {
namespace {

// The limit is inclusive and is given by the caller, so one reader serves ports, sizes or full
// 64-bit values.
TEST(Decimal, UnsignedTakesDigitsOnlyUpToItsLimit) {
  constexpr std::uint64_t kAll = UINT64_MAX;
  struct Case { std::string_view name, text; std::uint64_t max; std::optional<std::uint64_t> value; };
  // The limit has to hold at each digit. "655350" reaches exactly 65535 after five digits and must
  // fail on the sixth, and the 64-bit maximum plus one would wrap to 0 if the sum were checked
  // only afterwards. Leading zeros do not count against the limit, and empty text is no number,
  // not zero.
  const Case cases[] = {
      {"zero", "0", 10, 0},
      {"leading zeros", "000042", 100, 42},
      {"exactly the limit", "65535", 65535, 65535},
      {"one over the limit", "65536", 65535, std::nullopt},
      {"a tenth over the limit in one more digit", "655350", 65535, std::nullopt},
      {"64-bit maximum", "18446744073709551615", kAll, kAll},
      {"64-bit maximum plus one", "18446744073709551616", kAll, std::nullopt},
      {"far past 64 bits", "99999999999999999999999", kAll, std::nullopt},
      {"empty", "", 10, std::nullopt},
      {"plus sign", "+1", 10, std::nullopt},
      {"minus sign", "-1", 10, std::nullopt},
      {"space", " 1", 10, std::nullopt},
      {"trailing junk", "12a", 100, std::nullopt},
      {"hex prefix", "0x10", 100, std::nullopt},
      {"non-ASCII digit", "\xD9\xA1", 100, std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decimal::parse_unsigned(c.text, c.max), c.value);
  }
}

// Plus decides only whether one leading "+" is accepted; a minus sign is taken in both modes.
TEST(Decimal, SignedCoversTheWholeRangeAndOneSign) {
  using decimal::Plus;
  struct Case { std::string_view name, text; Plus plus; std::optional<std::int64_t> value; };
  // The negative side reaches one further than the positive: 9223372036854775808 is refused alone
  // but valid after a minus, so the digits cannot simply be read as an int64 and then negated. A
  // second sign fails even where plus is allowed, and a sign needs at least one digit.
  const Case cases[] = {
      {"plain", "42", Plus::Allowed, 42},
      {"negative", "-42", Plus::Allowed, -42},
      {"negative zero", "-0", Plus::Refused, 0},
      {"plus allowed", "+7", Plus::Allowed, 7},
      {"plus refused", "+7", Plus::Refused, std::nullopt},
      {"two signs", "+-7", Plus::Allowed, std::nullopt},
      {"minus then plus", "-+7", Plus::Allowed, std::nullopt},
      {"sign alone", "-", Plus::Allowed, std::nullopt},
      {"int64 maximum", "9223372036854775807", Plus::Allowed, INT64_MAX},
      {"int64 maximum plus one", "9223372036854775808", Plus::Allowed, std::nullopt},
      {"int64 minimum", "-9223372036854775808", Plus::Allowed, INT64_MIN},
      {"int64 minimum minus one", "-9223372036854775809", Plus::Allowed, std::nullopt},
      {"white space", "1 ", Plus::Allowed, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decimal::parse_signed(c.text, c.plus), c.value);
  }
}

}  // namespace
}  // namespace velmio
