// Expanding repeat rules: windows, COUNT and UNTIL, each frequency with BYDAY and BYMONTHDAY,
// wall-clock times across daylight-saving changes, the period cap, and rules that cannot be used.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/civil.h"
#include "ics/ics.h"

namespace velmio::ics {
namespace {

using Times = std::vector<std::int64_t>;

// A UTC instant.
std::int64_t at(int y, int m, int d, int h = 0, int mi = 0) {
  // For example, at(2025, 3, 1) is 20'148 days * 86'400 = 1'740'787'200.
  return civil::days_from_civil(y, m, d) * 86'400 + h * 3'600 + mi * 60;
}

// Builds an event directly, without the parser, so these tests depend on the expansion alone.
// `length` is in seconds.
IcsEvent event(std::int64_t starts, std::optional<std::string> rrule, std::optional<std::string> tz = std::nullopt,
               Times exdates = {}, std::int64_t length = 3'600) {
  IcsEvent e;
  e.uid.assign(1, 'r');  // GCC 12 at -O3 warns falsely (-Wrestrict) on assigning the short literal
  e.starts = starts;
  // The sum must stay within 64 bits, since signed overflow is undefined. Tests at the edge
  // therefore pass a small length or set `ends` afterwards.
  e.ends = starts + length;
  e.rrule = std::move(rrule);
  e.tz = std::move(tz);
  e.exdates = std::move(exdates);
  return e;
}

// An occurrence belongs to a window when it starts before the window's end and ends after its
// beginning, both strictly. Adjacent windows thus don't both report an event that merely borders
// on one of them.
TEST(IcsRecur, OneOffTouchesItsWindows) {
  const IcsEvent e = event(at(2025, 3, 3, 10), std::nullopt);  // 10:00 to 11:00
  EXPECT_EQ(occurrences(e, at(2025, 3, 3, 9), at(2025, 3, 3, 10, 30)), Times{e.starts});
  EXPECT_EQ(occurrences(e, at(2025, 3, 3, 10, 59), at(2025, 3, 3, 12)), Times{e.starts});
  // The event ends at 11:00, exactly where this window begins, so it is outside.
  EXPECT_EQ(occurrences(e, at(2025, 3, 3, 11), at(2025, 3, 3, 12)), Times{});
  // It starts at 10:00, exactly where this window stops.
  EXPECT_EQ(occurrences(e, at(2025, 3, 3, 8), at(2025, 3, 3, 10)), Times{});
  // Zero length: touching only from inside the window, not at its start.
  const IcsEvent point = event(at(2025, 3, 3, 10), std::nullopt, std::nullopt, {}, 0);
  // Its end is 10:00 too, which is not after the window's beginning.
  EXPECT_EQ(occurrences(point, at(2025, 3, 3, 10), at(2025, 3, 3, 11)), Times{});
  EXPECT_EQ(occurrences(point, at(2025, 3, 3, 9), at(2025, 3, 3, 11)), Times{point.starts});
}

// Each row expands one rule over one window. A rule that can't be used as a whole, such as one
// with no FREQ, HOURLY, INTERVAL=0 or INTERVAL=1001, leaves the event as a one-off at its start. A
// usable rule that matches no day, such as BYMONTHDAY=32, gives nothing, not even the start.
TEST(IcsRecur, Rules) {
  const std::int64_t march = at(2025, 3, 1);
  const std::int64_t april = at(2025, 4, 1);
  // Weekday rows depend on this being a Monday, because weeks are counted from Monday.
  const std::int64_t monday = at(2025, 3, 3, 9);    // Monday 3 March 2025, 09:00 UTC
  const std::int64_t tuesday = at(2025, 3, 4, 9);
  struct Case {
    const char* what;
    IcsEvent e;
    // The window only selects from the result; COUNT is used up from the event's start, even by
    // occurrences before `from`.
    std::int64_t from, to;
    // Start times in ascending order, each listed once.
    Times want;
  };
  // Some rows traced. BYMONTHDAY=20,5,-30,5: in January -30 is 31 - 30 + 1 = 2, giving 2, 5, 20;
  // February 2025 has no such day, giving 5, 20. INTERVAL=2 with SU,MO from Tuesday 4 March: that
  // week runs from 3 to 9 March, the Monday is before the start, so 9 March comes first, then 17
  // and 23 March. UNTIL=20250305 means midnight UTC, so 09:00 that day is too late.
  const Case cases[] = {
      {"COUNT over the month", event(monday, "FREQ=DAILY;COUNT=3"), march, april,
       {monday, at(2025, 3, 4, 9), at(2025, 3, 5, 9)}},
      {"COUNT counts from the start", event(monday, "FREQ=DAILY;COUNT=3"), at(2025, 3, 4, 12), april,
       {at(2025, 3, 5, 9)}},
      {"COUNT=0", event(monday, "FREQ=DAILY;COUNT=0"), march, april, {}},
      {"INTERVAL=0", event(monday, "FREQ=DAILY;INTERVAL=0"), march, april, {monday}},
      {"INTERVAL=1001", event(monday, "FREQ=DAILY;INTERVAL=1001"), march, april, {monday}},
      {"HOURLY", event(monday, "FREQ=HOURLY;COUNT=5"), march, april, {monday}},
      {"no FREQ", event(monday, "COUNT=5"), march, april, {monday}},
      {"lower-case freq", event(monday, "freq=daily;count=2"), march, april, {monday, at(2025, 3, 4, 9)}},
      {"last value wins", event(monday, "FREQ=DAILY;COUNT=5;COUNT=2"), march, april,
       {monday, at(2025, 3, 4, 9)}},
      {"unreadable INTERVAL is 1", event(monday, "FREQ=DAILY;INTERVAL=x;COUNT=2"), march, april,
       {monday, at(2025, 3, 4, 9)}},
      {"daily on weekdays", event(at(2025, 3, 7, 9), "FREQ=DAILY;BYDAY=FR,MO;COUNT=3"), march, april,
       {at(2025, 3, 7, 9), at(2025, 3, 10, 9), at(2025, 3, 14, 9)}},
      {"weekly from a Tuesday on MO,WE", event(tuesday, "FREQ=WEEKLY;BYDAY=MO,WE"), march, at(2025, 3, 15),
       {at(2025, 3, 5, 9), at(2025, 3, 10, 9), at(2025, 3, 12, 9)}},
      {"lower-case weekday is no weekday", event(tuesday, "FREQ=WEEKLY;BYDAY=mo"), march, at(2025, 3, 15),
       {tuesday, at(2025, 3, 11, 9)}},
      {"every other week", event(tuesday, "FREQ=WEEKLY;INTERVAL=2"), march, at(2025, 4, 2),
       {tuesday, at(2025, 3, 18, 9), at(2025, 4, 1, 9)}},
      {"every other week, weekdays from Monday's week", event(tuesday, "FREQ=WEEKLY;INTERVAL=2;BYDAY=SU,MO"),
       march, at(2025, 3, 25), {at(2025, 3, 9, 9), at(2025, 3, 17, 9), at(2025, 3, 23, 9)}},
      {"monthly from the 31st", event(at(2025, 1, 31, 9), "FREQ=MONTHLY"), at(2025, 1, 1), at(2025, 9, 1),
       {at(2025, 1, 31, 9), at(2025, 3, 31, 9), at(2025, 5, 31, 9), at(2025, 7, 31, 9), at(2025, 8, 31, 9)}},
      {"last day of the month", event(at(2025, 1, 15, 9), "FREQ=MONTHLY;BYMONTHDAY=-1"), at(2025, 1, 1),
       at(2025, 5, 1), {at(2025, 1, 31, 9), at(2025, 2, 28, 9), at(2025, 3, 31, 9), at(2025, 4, 30, 9)}},
      {"days of the month sorted", event(at(2025, 1, 1, 9), "FREQ=MONTHLY;BYMONTHDAY=20,5,-30,5"), at(2025, 1, 1),
       at(2025, 3, 1), {at(2025, 1, 2, 9), at(2025, 1, 5, 9), at(2025, 1, 20, 9), at(2025, 2, 5, 9),
                        at(2025, 2, 20, 9)}},
      {"second Tuesday", event(at(2025, 1, 1, 9), "FREQ=MONTHLY;BYDAY=2TU"), at(2025, 1, 1), at(2025, 4, 1),
       {at(2025, 1, 14, 9), at(2025, 2, 11, 9), at(2025, 3, 11, 9)}},
      {"last Friday", event(at(2025, 1, 1, 9), "FREQ=MONTHLY;BYDAY=-1FR"), at(2025, 1, 1), at(2025, 4, 1),
       {at(2025, 1, 31, 9), at(2025, 2, 28, 9), at(2025, 3, 28, 9)}},
      {"every Monday of the month", event(at(2025, 2, 1, 9), "FREQ=MONTHLY;BYDAY=MO"), at(2025, 2, 1),
       at(2025, 3, 8), {at(2025, 2, 3, 9), at(2025, 2, 10, 9), at(2025, 2, 17, 9), at(2025, 2, 24, 9), monday}},
      {"fifth Monday", event(at(2025, 1, 1, 9), "FREQ=MONTHLY;BYDAY=5MO"), at(2025, 1, 1), at(2026, 1, 1),
       {at(2025, 3, 31, 9), at(2025, 6, 30, 9), at(2025, 9, 29, 9), at(2025, 12, 29, 9)}},
      {"BYDAY over BYMONTHDAY", event(at(2025, 1, 1, 9), "FREQ=MONTHLY;BYDAY=1MO;BYMONTHDAY=15"), at(2025, 1, 1),
       at(2025, 4, 1), {at(2025, 1, 6, 9), at(2025, 2, 3, 9), at(2025, 3, 3, 9)}},
      {"29 February", event(at(2024, 2, 29, 9), "FREQ=YEARLY"), at(2024, 3, 1), at(2029, 1, 1),
       {at(2028, 2, 29, 9)}},
      {"yearly ignores BYDAY", event(at(2025, 3, 3, 9), "FREQ=YEARLY;BYDAY=TU;BYMONTHDAY=1;COUNT=2"), march,
       at(2030, 1, 1), {monday, at(2026, 3, 3, 9)}},
      {"UNTIL equal to a start", event(monday, "FREQ=DAILY;UNTIL=20250305T090000Z"), march, april,
       {monday, at(2025, 3, 4, 9), at(2025, 3, 5, 9)}},
      {"UNTIL as a DATE", event(monday, "FREQ=DAILY;UNTIL=20250305"), march, april, {monday, at(2025, 3, 4, 9)}},
      {"UNTIL without zone is UTC", event(monday, "FREQ=DAILY;UNTIL=20250304T085959"), march, april, {monday}},
      {"an exdate still counts", event(monday, "FREQ=DAILY;COUNT=3", std::nullopt, {at(2025, 3, 4, 9)}), march,
       april, {monday, at(2025, 3, 5, 9)}},
      {"120 years back", event(at(1905, 1, 2, 9), "FREQ=DAILY"), march, april, {}},
      {"100 years back", event(at(1925, 3, 3, 9), "FREQ=DAILY"), at(2025, 3, 3), at(2025, 3, 4), {monday}},
      {"no day at all", event(monday, "FREQ=MONTHLY;BYMONTHDAY=32"), march, at(2030, 1, 1), {}},
      // Day 0 is no day, and a day counted back from the end stays in its month.
      {"BYMONTHDAY=0", event(at(2025, 1, 1, 9), "FREQ=MONTHLY;BYMONTHDAY=0"), at(2025, 1, 1), at(2026, 1, 1), {}},
      {"BYMONTHDAY=-31", event(at(2025, 1, 1, 9), "FREQ=MONTHLY;BYMONTHDAY=-31"), at(2025, 1, 1), at(2025, 6, 1),
       {at(2025, 1, 1, 9), at(2025, 3, 1, 9), at(2025, 5, 1, 9)}},
      {"BYMONTHDAY=-29 skips a short February", event(at(2025, 1, 1, 9), "FREQ=MONTHLY;BYMONTHDAY=-29"),
       at(2025, 1, 1), at(2025, 4, 1), {at(2025, 1, 3, 9), at(2025, 3, 3, 9)}},
  };
  // Two rows bracket the period cap: a daily rule from 1925 must still reach 3 March 2025, 36'525
  // days on, while one from January 1905, over 43'800 days back, yields nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(occurrences(c.e, c.from, c.to), c.want);
  }
}

// Repeats keep the local clock time of the event's zone, so the distance between two instants
// changes when the clocks do.
TEST(IcsRecur, WallClockTimeInTheZone) {
  // 09:00 in Berlin, weekly across the change to summer time on 30 March 2025.
  const std::int64_t cet = at(2025, 3, 24, 8);
  const IcsEvent berlin = event(cet, "FREQ=WEEKLY", "Europe/Berlin");
  EXPECT_EQ(occurrences(berlin, at(2025, 3, 20), at(2025, 4, 4)), (Times{cet, at(2025, 3, 31, 7)}));
  const IcsEvent utc = event(cet, "FREQ=WEEKLY");
  // Without a zone the UTC time stays at 08:00.
  EXPECT_EQ(occurrences(utc, at(2025, 3, 20), at(2025, 4, 4)), (Times{cet, at(2025, 3, 31, 8)}));
  // An unknown zone is UTC.
  EXPECT_EQ(occurrences(event(cet, "FREQ=WEEKLY", "W. Europe Standard Time"), at(2025, 3, 20), at(2025, 4, 4)),
            (Times{cet, at(2025, 3, 31, 8)}));
  // 02:30 daily: skipped on 30 March (03:30 CEST instead), repeated on 26 October (the earlier).
  const IcsEvent early = event(at(2025, 3, 29, 1, 30), "FREQ=DAILY", "Europe/Berlin");
  // The move on 30 March affects that day alone: on 31 March the start is back at 02:30, now 00:30
  // UTC. Each day must be computed from the original clock time, not from the day before.
  EXPECT_EQ(occurrences(early, at(2025, 3, 29), at(2025, 3, 31, 12)),
            (Times{at(2025, 3, 29, 1, 30), at(2025, 3, 30, 1, 30), at(2025, 3, 31, 0, 30)}));
  // On 26 October 00:30 UTC is the first 02:30, still CEST; the next day's 02:30 is CET, 01:30
  // UTC.
  EXPECT_EQ(occurrences(early, at(2025, 10, 25, 12), at(2025, 10, 27, 12)),
            (Times{at(2025, 10, 26, 0, 30), at(2025, 10, 27, 1, 30)}));
  // 21:30 in New York, daily across the change to summer time on 9 March 2025.
  const IcsEvent evening = event(at(2025, 3, 7, 2, 30), "FREQ=DAILY", "America/New_York");
  // 02:30 UTC is 21:30 of the previous day in New York, so the days walked must be local dates,
  // not UTC ones. The evening of 9 March is already summer time, hence 01:30 UTC on the 10th.
  EXPECT_EQ(occurrences(evening, at(2025, 3, 7), at(2025, 3, 10, 12)),
            (Times{at(2025, 3, 7, 2, 30), at(2025, 3, 8, 2, 30), at(2025, 3, 9, 2, 30), at(2025, 3, 10, 1, 30)}));
}

// Values at the edges of 64 bits and of the calendar must neither overflow nor keep the walk
// running. Expansion stops at the last date available and returns what it has found so far.
TEST(IcsRecur, UnusableValuesYieldAtMostTheStart) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // A start outside the calendar's dates happens once.
  const IcsEvent far = event(max - 10, "FREQ=DAILY", std::nullopt, {}, 10);
  // The start is ten seconds before the largest value and `ends` is that value itself, so it fits.
  // The rule is dropped and the start alone remains.
  EXPECT_EQ(occurrences(far, max - 100, max), Times{max - 10});
  // A length beyond 64 bits touches every later window, without overflowing.
  IcsEvent endless = event(min + 10, std::nullopt);
  // `ends - starts` would now exceed 64 bits, so an expansion that first computed the length would
  // overflow.
  endless.ends = max;
  EXPECT_EQ(occurrences(endless, max - 1, max), Times{min + 10});
  // Near the last year the walk ends where the calendar does.
  const IcsEvent last = event(at(32767, 12, 1), "FREQ=DAILY");
  // 30 and 31 December are left.
  EXPECT_EQ(occurrences(last, at(32767, 12, 30), max).size(), 2U);
  const IcsEvent last_weekly = event(at(32767, 12, 1), "FREQ=WEEKLY;BYDAY=MO,SU", "Europe/Berlin");
  // An upper bound: a 31-day month holds at most five Mondays and five Sundays.
  EXPECT_LE(occurrences(last_weekly, at(32767, 12, 1), max).size(), 10U);
  // June to December, one each.
  EXPECT_EQ(occurrences(event(at(32767, 6, 1), "FREQ=MONTHLY"), at(32767, 1, 1), max).size(), 7U);
  // The next year would be 33766, past the calendar's end, so just the start is found.
  EXPECT_EQ(occurrences(event(at(32766, 6, 1), "FREQ=YEARLY;INTERVAL=1000"), at(32766, 1, 1), max).size(), 1U);
}

// Tests the helper for ordinal weekdays such as 2TU or -1FR directly, including arguments that no
// valid rule would produce.
TEST(IcsRecur, NthWeekday) {
  struct Case {
    std::int32_t year;
    // Months run from 1 to 12, weekdays from 0 for Monday to 6 for Sunday; anything else gives no
    // date.
    int month, weekday;
    // Counts from the start of the month when positive and from its end when negative; 0 names no
    // day.
    std::int32_t n;
    std::optional<Date> want;
  };
  // The Fridays of February 2025 are 7, 14, 21 and 28, so -1 is the 28th, -4 the 7th and -5
  // nothing. The extreme values of `n` matter because the smallest 32-bit integer can't be negated
  // in its own type and the largest overflows when multiplied by seven; both must come back empty.
  const Case cases[] = {
      {2025, 3, 1, 2, Date{2025, 3, 11}},   // second Tuesday
      {2025, 3, 0, 5, Date{2025, 3, 31}},   // fifth Monday
      {2025, 2, 0, 5, std::nullopt},        // February 2025 has four
      {2025, 2, 4, -1, Date{2025, 2, 28}},  // last Friday
      {2025, 2, 4, -4, Date{2025, 2, 7}},
      {2025, 2, 4, -5, std::nullopt},
      {2024, 2, 3, 5, Date{2024, 2, 29}},  // a leap year's fifth Thursday
      {2025, 3, 1, 0, std::nullopt},
      {2025, 13, 1, 1, std::nullopt},
      {2025, 3, 7, 1, std::nullopt},
      {2025, 3, 1, std::numeric_limits<std::int32_t>::min(), std::nullopt},
      {2025, 3, 1, std::numeric_limits<std::int32_t>::max(), std::nullopt},
      {std::numeric_limits<std::int32_t>::max(), 3, 1, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    // The rows have no label, so the trace is built from the arguments to show which one failed.
    SCOPED_TRACE(testing::Message() << c.year << "-" << c.month << " weekday " << c.weekday << " n " << c.n);
    EXPECT_EQ(nth_weekday(c.year, c.month, c.weekday, c.n), c.want);
  }
}

}  // namespace
}  // namespace velmio::ics
