// Date phrases: every form and its fall-backs as one table of local days, read in three named
// zones and two fixed offsets; local midnights across daylight-saving changes (a week that is an
// hour short, a midnight that never happens, one that happens twice); the phrase helpers.
#include "question/dates.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/civil.h"

namespace velmio::question {
namespace {

using civil::Date;

constexpr std::int64_t kDay = 86'400;

// The count runs from 1 January 1970: 13 March 2024 is 19,795, and times 86,400 that gives
// 1,710,288,000, its midnight in UTC. start_of_day takes this count, not an instant.
std::int64_t days(const Date& d) { return civil::days_from_civil(d.year, d.month, d.day); }

// An unknown name becomes an exception, which GoogleTest reports as a failure of the running test,
// so the optional is never dereferenced while empty.
Zone zone_named(const char* name) {
  auto z = Zone::named(name);
  if (!z) throw std::runtime_error(std::string("the time-zone database lacks ") + name);
  return *z;
}

// 13:00 local time on the day: clear of every midnight and of the hours clocks jump.
std::int64_t afternoon_of(const Date& d, const Zone& zone) { return zone.start_of_day(days(d)) + 13 * 3'600; }

// A bound left empty is checked too: the reader must leave it unset. Give a row either `from` or
// `from_now`, as check_table lets the second overwrite the first.
struct DateCase {
  const char* name;
  const char* text;
  Date today;
  std::optional<Date> from;               // `after` is the start of this local day
  std::optional<Date> to;                 // `before` is the start of this local day
  std::optional<std::int64_t> from_now;   // or `after` is now plus this
  // True in the rows whose chosen phrase names a calendar month or a day in one, such as "in
  // march" or "june 3"; "last month" and "since monday" stay false.
  bool dated;
  const char* rest;                       // the text returned
};

// The week of Wednesday the 13th runs from Monday the 11th to Sunday the 17th, so "this week" read
// on the 17th still begins on the 11th.
constexpr Date kWed{2024, 3, 13};
constexpr Date kMon{2024, 3, 11};
constexpr Date kSun{2024, 3, 17};
constexpr Date kJan{2025, 1, 15};
constexpr Date kFeb{2024, 2, 14};
constexpr Date kJun{2025, 6, 10};

// Ends are exclusive: "yesterday" on 13 March runs from the start of the 12th to the start of the
// 13th. A month alone is the latest one already begun, so "in march" read in February 2024 is
// March 2023, while "june 3" read in March 2024 stays in that year and lies ahead. A phrase taken
// out leaves one space beside those already there, so "today's emails" comes back with two in
// front. Two rows overflow 64 bits, one in the number itself and one when days become seconds, and
// their texts come back whole.
const DateCase kCases[] = {
    {"this morning", "this morning", kWed, Date{2024, 3, 13}, Date{2024, 3, 14}, {}, false, " "},
    {"tonight", "tonight", kWed, Date{2024, 3, 13}, Date{2024, 3, 14}, {}, false, " "},
    {"today's goes with its possessive", "today's emails", kWed, Date{2024, 3, 13}, Date{2024, 3, 14}, {}, false, "  emails"},
    {"yesterday", "yesterday", kWed, Date{2024, 3, 12}, Date{2024, 3, 13}, {}, false, " "},
    {"tomorrow", "tomorrow", kWed, Date{2024, 3, 14}, Date{2024, 3, 15}, {}, false, " "},
    {"this week on a Sunday", "this week", kSun, Date{2024, 3, 11}, Date{2024, 3, 18}, {}, false, " "},
    {"last week\u2019s with the typographic possessive", "last week\u2019s report", kWed, Date{2024, 3, 4},
     Date{2024, 3, 11}, {}, false, "  report"},
    {"past week is the calendar week before", "past week", kWed, Date{2024, 3, 4}, Date{2024, 3, 11}, {}, false, " "},
    {"next weekend holds next week", "next weekend", kWed, Date{2024, 3, 18}, Date{2024, 3, 25}, {}, false, " end"},
    {"this month is open", "this month", kWed, Date{2024, 3, 1}, {}, {}, false, " "},
    {"last month in January", "last month", kJan, Date{2024, 12, 1}, Date{2025, 1, 1}, {}, false, " "},
    {"this year is open", "this year", kWed, Date{2024, 1, 1}, {}, {}, false, " "},
    {"last year", "last year", kWed, Date{2023, 1, 1}, Date{2024, 1, 1}, {}, false, " "},
    {"since monday on a Monday", "emails since monday", kMon, Date{2024, 3, 11}, {}, {}, false, "emails  "},
    {"since monday on a Sunday", "since monday", kSun, Date{2024, 3, 11}, {}, {}, false, " "},
    {"since friday on a Wednesday", "since friday", kWed, Date{2024, 3, 8}, {}, {}, false, " "},
    {"last 3 days", "last 3 days", kWed, {}, {}, -3 * kDay, false, " "},
    {"last -2 days lies ahead", "last -2 days", kWed, {}, {}, 2 * kDay, false, " "},
    {"past 1 day's", "past 1 day's", kWed, {}, {}, -kDay, false, " "},
    {"a plus sign", "past +3 days", kWed, {}, {}, -3 * kDay, false, " "},
    {"hours are not read", "past 24 hours", kWed, {}, {}, {}, false, "past 24 hours"},
    {"not a number", "last 99999999999999999999 days", kWed, {}, {}, {}, false, "last 99999999999999999999 days"},
    {"a reach beyond 64 bits", "last 9223372036854775807 days", kWed, {}, {}, {}, false,
     "last 9223372036854775807 days"},
    {"in march read in February", "in march", kFeb, Date{2023, 3, 1}, Date{2023, 4, 1}, {}, true, " "},
    {"in march read in March", "in march", kWed, Date{2024, 3, 1}, Date{2024, 4, 1}, {}, true, " "},
    {"march alone needs a preposition", "march", kWed, {}, {}, {}, false, "march"},
    {"sept alone", "invoices sept", kWed, Date{2023, 9, 1}, Date{2023, 10, 1}, {}, true, "invoices  "},
    {"may alone is too short", "may", kWed, {}, {}, {}, false, "may"},
    {"in december wraps the year", "for december", kWed, Date{2023, 12, 1}, Date{2024, 1, 1}, {}, true, " "},
    {"a year leaves with the month", "in march 2024", kJun, Date{2024, 3, 1}, Date{2024, 4, 1}, {}, true, " "},
    {"a year before 1990 is not read", "in march 1985", kJun, Date{2025, 3, 1}, Date{2025, 4, 1}, {}, true, "  1985"},
    {"june 3", "june 3", kWed, Date{2024, 6, 3}, Date{2024, 6, 4}, {}, true, " "},
    {"3rd june", "3rd june", kWed, Date{2024, 6, 3}, Date{2024, 6, 4}, {}, true, " "},
    {"may 3", "may 3", kWed, Date{2024, 5, 3}, Date{2024, 5, 4}, {}, true, " "},
    {"may 3rd is no date", "may 3rd", kWed, {}, {}, {}, false, "may 3rd"},
    {"june 31 is no date", "june 31", kWed, {}, {}, {}, false, "june 31"},
    {"30 february is no date", "30 february", kWed, {}, {}, {}, false, "30 february"},
    {"the question mark is cleaned off", "emails in june?", kWed, Date{2023, 6, 1}, Date{2023, 7, 1}, {}, true,
     "emails  ?"},
    {"a phrase not as written stays", "in (march)", kWed, Date{2024, 3, 1}, Date{2024, 4, 1}, {}, true, "in (march)"},
    {"two fixed phrases: table order", "last week or yesterday", kWed, Date{2024, 3, 12}, Date{2024, 3, 13}, {}, false,
     "last week or  "},
    {"fixed phrases before word rules", "in june or today", kWed, Date{2024, 3, 13}, Date{2024, 3, 14}, {}, false,
     "in june or  "},
    {"two word phrases: the first", "since monday in march", kWed, Date{2024, 3, 11}, {}, {}, false, "  in march"},
    {"no date", "invoices from anna", kWed, {}, {}, {}, false, "invoices from anna"},
};

void check_table(const Zone& zone) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::int64_t now = afternoon_of(c.today, zone);
    const DateReading r = read_dates(c.text, now, zone);
    // Both start empty and are compared as optionals, so a bound the reader sets where the row has
    // none is a failure.
    std::optional<std::int64_t> after, before;
    if (c.from) after = zone.start_of_day(days(*c.from));
    // These phrases count elapsed seconds back from now and not from a midnight: "last 3 days"
    // read at 13:00 starts 259,200 seconds earlier. With -2 the sign turns and the start lies two
    // days ahead.
    if (c.from_now) after = now + *c.from_now;
    if (c.to) before = zone.start_of_day(days(*c.to));
    EXPECT_EQ(r.range.after, after);
    EXPECT_EQ(r.range.before, before);
    EXPECT_EQ(r.dated, c.dated);
    EXPECT_EQ(r.rest, c.rest);
  }
}

TEST(ReadDates, TableInNamedZonesAndFixedOffsets) {
  for (const char* name : {"Europe/Berlin", "America/Sao_Paulo", "America/Havana"}) {
    SCOPED_TRACE(name);
    check_table(zone_named(name));
  }
  for (const std::int64_t minutes : {5 * 60 + 45, -10 * 60}) {
    SCOPED_TRACE(minutes);
    // Zone::fixed takes seconds, so the 345 and -600 minutes become 20,700 and -36,000.
    check_table(Zone::fixed(minutes * 60));
  }
}

// Instants written out, so the zone rules themselves are checked, not just used.
TEST(ReadDates, LocalMidnightsAcrossClockChanges) {
  struct Case {
    const char* name;
    Zone zone;
    const char* text;
    Date today;
    std::int64_t after, before;
  };
  // Apart from the midnight that never happened, each number is a UTC midnight less the offset in
  // force at that moment. At +05:45, 1,710,288,000 less 20,700 gives 1,710,267,300. In Berlin the
  // week starts at +01:00 and ends at +02:00, so its two ends use different offsets. In Havana the
  // day lasts 25 hours, from midnight at -04:00 to midnight at -05:00.
  const Case cases[] = {
      // Clocks go forward on Sunday 31 March 2024: the week is an hour short.
      {"Berlin, a week across the change", zone_named("Europe/Berlin"), "this week", Date{2024, 3, 31},
       1'711'321'200, 1'711'922'400},
      // Clocks went from 00:00 to 01:00 on 4 November 2018: that day starts at 00:00 read as UTC.
      {"Sao Paulo, a midnight that never happened", zone_named("America/Sao_Paulo"), "today", Date{2018, 11, 4},
       1'541'289'600, 1'541'383'200},
      {"Sao Paulo, the day after", zone_named("America/Sao_Paulo"), "yesterday", Date{2018, 11, 5},
       1'541'289'600, 1'541'383'200},
      // Clocks went from 01:00 back to 00:00 on 4 November 2018: the earlier midnight.
      {"Havana, a midnight that happened twice", zone_named("America/Havana"), "today", Date{2018, 11, 4},
       1'541'304'000, 1'541'394'000},
      {"+05:45", Zone::fixed(345 * 60), "today", Date{2024, 3, 13}, 1'710'267'300, 1'710'353'700},
      {"-10:00", Zone::fixed(-600 * 60), "today", Date{2024, 3, 13}, 1'710'324'000, 1'710'410'400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Thirteen hours after the start still lies in the same local day across each change. In Sao
    // Paulo the start is 00:00 UTC, so the instant is 13:00 UTC, which is 11:00 at -02:00 on 4
    // November.
    const DateReading r = read_dates(c.text, afternoon_of(c.today, c.zone), c.zone);
    EXPECT_EQ(r.range, (TimeRange{c.after, c.before}));
  }
  EXPECT_EQ(1'711'922'400 - 1'711'321'200, 7 * kDay - 3'600);

  // The local date comes from the offset: 05:00 UTC on 13 March is still the 12th at -10:00.
  const Zone hawaii = Zone::fixed(-600 * 60);
  const std::int64_t early = days(Date{2024, 3, 13}) * kDay + 5 * 3'600;
  // Midnight at -10:00 falls at 10:00 UTC on the same date, hence the 36,000 seconds added to the
  // UTC start of the 12th.
  EXPECT_EQ(read_dates("today", early, hawaii).range.after, days(Date{2024, 3, 12}) * kDay + 36'000);
}

// dates_of reads a phrase by itself, whatever its capitals, and gives an empty optional when the
// text is no phrase or is empty. start_of goes from a date straight to its first instant.
TEST(ReadDates, DatesOfAndStartOf) {
  const Zone berlin = zone_named("Europe/Berlin");
  const std::int64_t now = afternoon_of(kWed, berlin);
  EXPECT_EQ(dates_of("Last Week", now, berlin),
            (TimeRange{berlin.start_of_day(days(Date{2024, 3, 4})), berlin.start_of_day(days(kMon))}));
  EXPECT_EQ(dates_of("THIS MONTH", now, berlin), (TimeRange{berlin.start_of_day(days(Date{2024, 3, 1})), {}}));
  EXPECT_EQ(dates_of("soon", now, berlin), std::nullopt);
  EXPECT_EQ(dates_of("", now, berlin), std::nullopt);

  EXPECT_EQ(start_of(Date{2018, 11, 4}, zone_named("America/Sao_Paulo")), 1'541'289'600);
  EXPECT_EQ(start_of(Date{2018, 11, 4}, zone_named("America/Havana")), 1'541'304'000);
  EXPECT_EQ(start_of(Date{2024, 3, 13}, Zone::fixed(345 * 60)), 1'710'267'300);
}

// An offset must be less than 86,400 seconds either way; the limit itself and the value past it
// tried here become 0 and raise no error. INT64_MIN has no positive counterpart in 64 bits, so a
// bounds check that negates it would overflow.
TEST(Zones, FixedOffsetsWithinADayAndUnknownNames) {
  EXPECT_EQ(Zone::fixed(86'399).fixed_offset(), 86'399);
  EXPECT_EQ(Zone::fixed(-86'399).fixed_offset(), -86'399);
  EXPECT_EQ(Zone::fixed(86'400).fixed_offset(), 0);
  EXPECT_EQ(Zone::fixed(-86'400).fixed_offset(), 0);
  EXPECT_EQ(Zone::fixed(INT64_MIN).fixed_offset(), 0);
  EXPECT_FALSE(Zone::named("Nowhere/Atlantis"));
  // The empty result tells a named zone from a fixed one whose offset is 0.
  EXPECT_EQ(zone_named("Europe/Berlin").fixed_offset(), std::nullopt);
  // Instants at the ends of the range give a day, not a wrapped number.
  EXPECT_EQ(Zone::fixed(3'600).day_of(INT64_MAX), civil::days_of(INT64_MAX));
  EXPECT_EQ(zone_named("Europe/Berlin").offset_at(INT64_MIN), 0);
}

// month_of matches whole lower-case words, so callers must lower-case and clean first: "December"
// and "june." give nothing, and neither does the fragment "marc".
TEST(PhraseWords, MonthsAndDayNumbers) {
  const std::pair<const char*, std::optional<int>> months[] = {
      {"jan", 1}, {"january", 1}, {"mar", 3}, {"may", 5}, {"sep", 9}, {"sept", 9}, {"september", 9},
      {"dec", 12}, {"December", {}}, {"marc", {}}, {"", {}}, {"june.", {}},
  };
  for (const auto& [word, month] : months) EXPECT_EQ(month_of(word), month) << word;
  // day_number reads an optional plus sign and the digits, accepts a tail such as "rd" or "xyz",
  // and keeps the result only from 1 to 31. A hyphen after the digits is different: "3-4" gives
  // nothing.
  const std::pair<const char*, std::optional<int>> day_numbers[] = {
      {"3", 3},    {"03", 3},   {"3rd", 3},  {"21st", 21}, {"+5", 5},   {"31", 31},  {"0003", 3}, {"1xyz", 1},
      {"0", {}},   {"32", {}},  {"3-4", {}}, {"-3", {}},   {"+", {}},   {"rd", {}},  {"", {}},    {"99999999999999999999", {}},
      {"3é", 3},
  };
  for (const auto& [word, day] : day_numbers) EXPECT_EQ(day_number(word), day) << word;
}

}  // namespace
}  // namespace velmio::question
