// The day and month texts AI use is counted by: UTC calendar days whatever the local zone.
#include "assist/dates.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string_view>

namespace velmio {
namespace {

TEST(AssistDates, DayAndMonthTextsAreUtc) {
  // The local zone must not move the day: Tokyo is 9 hours east of UTC.
  ::setenv("TZ", "Asia/Tokyo", 1);
  ::tzset();
  struct Case {
    std::int64_t at;
    std::string_view day;
    std::string_view month;
  };
  const Case cases[] = {
      {0, "1970-01-01", "1970-01"},
      {86'399, "1970-01-01", "1970-01"},
      {86'400, "1970-01-02", "1970-01"},
      {951'782'400, "2000-02-29", "2000-02"},
      {1'772'296'200, "2026-02-28", "2026-02"},  // 2026-03-01 00:30 in Tokyo
      {1'772'323'200, "2026-03-01", "2026-03"},
      {253'402'300'799, "9999-12-31", "9999-12"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(assist::day_text(c.at), c.day) << c.at;
    EXPECT_EQ(assist::this_month(c.at), c.month) << c.at;
  }
  // Before 1970: the day is the instant's own; the month counts the clock as 0.
  EXPECT_EQ(assist::day_text(-1), "1969-12-31");
  EXPECT_EQ(assist::this_month(-1), "1970-01");
  EXPECT_EQ(assist::this_month(INT64_MIN), "1970-01");
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace velmio
