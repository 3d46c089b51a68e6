// Reading iCalendar text: times and zones, the ends an event gets, nested components, attendees
// and the line rules (unfolding, splitting, unescaping), with the numbers of real dates.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ics/ics.h"

namespace velmio::ics {
namespace {

// Other instants in these tests can be checked from this one: 10:00 UTC that day is 36,000 seconds
// later, 1'740'823'200.
constexpr std::int64_t k20250301 = 1'740'787'200;  // 2025-03-01 00:00 UTC

// The events of a VCALENDAR holding `body`, lines joined with CR LF.
std::vector<IcsEvent> read(const std::string& body, std::int64_t local_offset = 0) {
  // END:VCALENDAR is appended directly, so `body` must end with a line break or its last line
  // would run into it.
  return parse("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + body + "END:VCALENDAR\r\n", local_offset).events;
}

// Reads exactly one event made of the given property lines, each of which must end in CR LF. The
// UID is supplied here because an event without one is dropped.
IcsEvent one(const std::string& props, std::int64_t local_offset = 0) {
  const std::vector<IcsEvent> events = read("BEGIN:VEVENT\r\nUID:u1\r\n" + props + "END:VEVENT\r\n", local_offset);
  // EXPECT rather than ASSERT: gtest's fatal checks return without a value and so need a void
  // function. The empty case is handled on the next line, which keeps a failed read from indexing
  // an empty vector.
  EXPECT_EQ(events.size(), 1U);
  return events.empty() ? IcsEvent{} : events[0];
}

// Each row reads one DTSTART through the whole parser. What differs is where the zone comes from:
// the Z suffix, the TZID or the caller's offset.
TEST(IcsRead, StartTimesAndZones) {
  struct Case {
    const char* what;
    std::string line;
    // Seconds east of UTC, used for floating times: 10:00 with 3600 is 09:00 UTC, or
    // 1'740'819'600. Rows with a date, a Z or a usable TZID set it to show that it has no effect
    // there.
    std::int64_t offset;
    std::int64_t starts;
    bool all_day;
    // The zone the event keeps, under its database name even when the file used a Windows one. A
    // TZID that gives just a fixed offset leaves it empty, as does an unknown name.
    std::optional<std::string> tz;
  };
  // Expected values by hand: 10:00 at UTC+05:30 is 04:30 UTC, so 1'740'823'200 - 19'800 =
  // 1'740'803'400. On 30 March 2025 Berlin has no 02:30; the result is 01:30 UTC, which is 03:30
  // CEST. On 26 October 02:30 comes twice, and the result is 00:30 UTC, the CEST one.
  const Case cases[] = {
      {"VALUE=DATE", "DTSTART;VALUE=DATE:20250301", 3600, k20250301, true, std::nullopt},
      {"bare date", "DTSTART:20250301", -7200, k20250301, true, std::nullopt},
      {"bare date with TZID", "DTSTART;TZID=Europe/Berlin:20250301", 0, k20250301, true, "Europe/Berlin"},
      {"UTC", "DTSTART:20250301T100000Z", 3600, 1'740'823'200, false, std::nullopt},
      {"floating", "DTSTART:20250301T100000", 3600, 1'740'819'600, false, std::nullopt},
      {"Windows name", "DTSTART;TZID=W. Europe Standard Time:20250301T100000", 0, 1'740'819'600, false,
       "Europe/Berlin"},
      {"database name", "DTSTART;TZID=Europe/Berlin:20250301T100000", 0, 1'740'819'600, false, "Europe/Berlin"},
      {"quoted name with colon", "DTSTART;TZID=\"(UTC+05:30) Chennai, Kolkata\":20250301T100000", 0,
       1'740'803'400, false, std::nullopt},
      {"name read as UTC", "DTSTART;TZID=(UTC) Dublin:20250301T100000", 3600, 1'740'823'200, false, std::nullopt},
      {"GMT minus", "DTSTART;TZID=GMT-3:20250301T100000", 0, 1'740'823'200 + 3 * 3600, false, std::nullopt},
      {"unknown name is floating", "DTSTART;TZID=Mars/Olympus:20250301T100000", -3600, 1'740'826'800, false,
       std::nullopt},
      {"zone names are exact", "DTSTART;TZID=europe/berlin:20250301T100000", 0, 1'740'823'200, false,
       std::nullopt},
      {"skipped hour moves one hour on", "DTSTART;TZID=Europe/Berlin:20250330T023000", 0, 1'743'298'200, false,
       "Europe/Berlin"},
      {"repeated hour takes the earlier", "DTSTART;TZID=Europe/Berlin:20251026T023000", 0, 1'761'438'600, false,
       "Europe/Berlin"},
      {"UTC value keeps its TZID's zone", "DTSTART;TZID=Europe/Berlin:20250301T100000Z", 0, 1'740'823'200, false,
       "Europe/Berlin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const IcsEvent e = one(c.line + "\r\n", c.offset);
    EXPECT_EQ(e.starts, c.starts);
    EXPECT_EQ(e.all_day, c.all_day);
    EXPECT_EQ(e.tz, c.tz);
  }
}

TEST(IcsRead, TimeValues) {
  const std::vector<Param> none;
  const std::vector<Param> date{{"VALUE", "DATE"}};
  // Parameter values are compared by case: "date" isn't DATE, so the same text is read as a date
  // and time below.
  const std::vector<Param> lower_date{{"VALUE", "date"}};
  // Blanks around the value are ignored, and eight digits alone make a date without any VALUE
  // parameter.
  EXPECT_EQ(read_time(" 20250301 ", none, 0), (Time{k20250301, true}));
  EXPECT_EQ(read_time("20250301T000000", date, 0), std::nullopt);  // VALUE=DATE wants a date
  EXPECT_EQ(read_time("20250301T000000", lower_date, 0), (Time{k20250301, false}));
  // In order: empty, a digit short, 30 February, month 13, hour 24, second 60, a five-digit time,
  // dashes, a wrong separator, a sign among the digits, and a digit too many. Each gives nothing
  // rather than a nearby time.
  for (const char* bad : {"", "2025030", "20250230", "20251301", "20250301T240000", "20250301T100060",
                          "20250301T10000Z", "2025-03-01", "20250301X100000", "+0250301", "20250301T1000001"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(read_time(bad, none, 0), std::nullopt);
  }
  // A floating time far from now with an offset at the edge of 64 bits is unreadable, not wrapped.
  EXPECT_EQ(read_time("00000101T000000", none, std::numeric_limits<std::int64_t>::max()), std::nullopt);
  // 2'562'047'788'015'215 hours are 9'223'372'036'854'774'000 seconds, which still fits in 64 bits
  // with 1'807 to spare. The name is therefore readable, and it is adding the offset to a time in
  // the year 9999 that overflows.
  const std::vector<Param> huge{{"TZID", "UTC-2562047788015215:00"}};
  EXPECT_EQ(read_time("99991231T235959", huge, 0), std::nullopt);
}

TEST(IcsRead, OffsetsInNames) {
  struct Case {
    const char* name;
    // Seconds to add to the local time to get UTC, so the sign is the reverse of the name's:
    // +05:30 gives -19'800. Nothing means that the name holds no offset, which differs from 0, an
    // offset that pins the time to UTC.
    std::optional<std::int64_t> offset;
  };
  // The last row is one hour past the largest count that fits: 2'562'047'788'015'216 * 3'600
  // exceeds the 64-bit maximum by 1'793.
  const Case cases[] = {
      {"(UTC+05:30) Chennai, Kolkata", -19'800},
      {"(UTC-08:00) Pacific Time", 28'800},
      {"GMT+1", -3'600},
      {"(UTC) Coordinated Universal Time", 0},
      {"UTC", std::nullopt},
      {"UTC+", std::nullopt},
      {"UTC+05:", std::nullopt},
      {"Europe/Nowhere", std::nullopt},
      {"UTC+99999999999999999999", std::nullopt},
      {"UTC-2562047788015216", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(offset_in_name(c.name), c.offset);
  }
}

TEST(IcsRead, Ends) {
  struct Case {
    const char* what;
    std::string props;
    // Expected `ends - starts` in seconds.
    std::int64_t length;
  };
  const std::string start = "DTSTART:20250301T100000Z\r\n";
  // DURATION wins over DTEND in either order. If it is negative or overflows, DTEND applies again,
  // hence 7'200 in those rows. An end that isn't after the start falls back to the default: one
  // hour, or one day for an all-day event.
  const Case cases[] = {
      {"no DTEND", start, 3'600},
      {"no DTEND, all day", "DTSTART;VALUE=DATE:20250301\r\n", 86'400},
      {"DTEND", start + "DTEND:20250301T120000Z\r\n", 7'200},
      {"DTEND before DTSTART", start + "DTEND:20250301T090000Z\r\n", 3'600},
      {"DTEND equal to DTSTART, all day", "DTSTART;VALUE=DATE:20250301\r\nDTEND;VALUE=DATE:20250301\r\n", 86'400},
      {"DURATION over DTEND", start + "DURATION:PT1H30M\r\nDTEND:20250301T120000Z\r\n", 5'400},
      {"weeks and days", start + "DURATION:+P1W2DT3S\r\n", 604'800 + 2 * 86'400 + 3},
      {"negative DURATION", start + "DTEND:20250301T120000Z\r\nDURATION:-PT1H\r\n", 7'200},
      {"a later unreadable DURATION clears one", start + "DURATION:PT2H\r\nDURATION:PT1X\r\n", 3'600},
      {"unit without digits", start + "DURATION:PTH\r\n", 3'600},
      {"digits without unit ignored", start + "DURATION:PT1H30\r\n", 3'600},
      {"DURATION overflowing 64 bits", start + "DTEND:20250301T120000Z\r\nDURATION:P99999999999999999999W\r\n",
       7'200},
      {"DURATION total overflowing", start + "DTEND:20250301T120000Z\r\nDURATION:P9223372036854775807S1S\r\n",
       7'200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const IcsEvent e = one(c.props);
    EXPECT_EQ(e.ends - e.starts, c.length);
  }
  // An end that cannot be added to the start counts as unreadable and the default end applies.
  const IcsEvent far = one(start + "DURATION:P9223372036854775807S\r\n");
  // The duration fits in 64 bits by itself; only the sum with the start does not.
  EXPECT_EQ(far.ends - far.starts, 3'600);
}

TEST(IcsRead, NestedComponentsAndDroppedEvents) {
  // Seven VEVENTs begin here and three survive. Lost are the one without UID, the one with an
  // unreadable start, the one interrupted by another BEGIN:VEVENT, and the one still open at
  // END:VCALENDAR. A VALARM's own SUMMARY and DESCRIPTION must not reach the event around it,
  // while a stray END:VALARM cuts the event off from the lines after it.
  const IcsFile f = parse(
      "BEGIN:VCALENDAR\r\n"
      "method: request \r\n"
      "BEGIN:VEVENT\r\nDTSTART:20250301T100000Z\r\nSUMMARY:no uid\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:no-start\r\nDTSTART:garbage\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID: a \r\nDTSTART:20250301T100000Z\r\nSUMMARY:before\r\n"
      "BEGIN:VALARM\r\nSUMMARY:alarm\r\nDESCRIPTION:ring\r\nEND:VALARM\r\n"
      "DESCRIPTION:after\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:stray\r\nDTSTART:20250301T100000Z\r\nSUMMARY:kept\r\nEND:VALARM\r\n"
      "SUMMARY:ignored\r\nEND:VEVENT\r\n"
      "BEGIN:vevent\r\nUID:replaced\r\nDTSTART:20250301T100000Z\r\n"
      "BEGIN:VEVENT\r\nUID:inner\r\nDTSTART:20250302T100000Z\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:open\r\nDTSTART:20250301T100000Z\r\n"
      "END:VCALENDAR\r\n",
      0);
  // Property names match in any case; the value is trimmed and put in upper case.
  EXPECT_EQ(f.method, "REQUEST");
  // ASSERT, because the checks below index the vector.
  ASSERT_EQ(f.events.size(), 3U);
  EXPECT_EQ(f.events[0].uid, " a ");  // as written
  EXPECT_EQ(f.events[0].title, "before");
  EXPECT_EQ(f.events[0].notes, "after");
  EXPECT_EQ(f.events[1].uid, "stray");
  EXPECT_EQ(f.events[1].title, "kept");
  EXPECT_EQ(f.events[2].uid, "inner");
  // "BEGIN:VEVENT " is not a VEVENT (six characters, untrimmed): it only nests.
  EXPECT_TRUE(parse("BEGIN:VEVENT \r\nUID:x\r\nDTSTART:20250301\r\nEND:VEVENT\r\n", 0).events.empty());
}

TEST(IcsRead, Properties) {
  const IcsEvent e = one(
      "DTSTART;TZID=Europe/Berlin:20250301T100000\r\n"
      "SUMMARY:Plan\\, review\\; and \\\\ more\\nnext\\N\r\n"
      "LOCATION:Room 1\\\r\n"
      "RRULE: FREQ=WEEKLY;COUNT=3 \r\n"
      "EXDATE;TZID=Europe/Berlin:20250308T100000,bad,20250315T100000\r\n"
      "EXDATE;VALUE=DATE:20250322\r\n"
      "STATUS: cancelled \r\n"
      "SEQUENCE: +7 \r\n"
      "ORGANIZER;CN=\"Boss, The\";CN=Other:MAILTO:Boss@Example.com\r\n"
      "ATTENDEE:mailto:a@example.com\r\n"
      "ATTENDEE;PARTSTAT=accepted;CN=\"Doe, Jane\";ROLE:  mailto:jane@example.com \r\n"
      "RECURRENCE-ID:20250308T090000Z\r\n");
  // Both \n and \N become a line break.
  EXPECT_EQ(e.title, "Plan, review; and \\ more\nnext\n");
  // A lone backslash at the end of a value is dropped.
  EXPECT_EQ(e.location, "Room 1");
  EXPECT_EQ(e.rrule, "FREQ=WEEKLY;COUNT=3");
  // Both EXDATE lines add to one list, and "bad" is skipped without losing its neighbours. 10:00
  // in Berlin is 09:00 UTC in March before the clocks change; the DATE entry stands for midnight
  // UTC.
  EXPECT_EQ(e.exdates, (std::vector<std::int64_t>{1'741'424'400, 1'742'029'200, 1'742'601'600}));
  EXPECT_TRUE(e.cancelled);
  EXPECT_EQ(e.sequence, 7);
  // The scheme matches in any case and is removed, but the address keeps its capitals.
  EXPECT_EQ(e.organizer, "Boss@Example.com");
  // The first CN counts, and quotes protect its comma.
  EXPECT_EQ(e.organizer_name, "Boss, The");
  // Without parameters the name is empty and the status NEEDS-ACTION; a given PARTSTAT is kept as
  // written. ROLE has no "=" and is ignored.
  EXPECT_EQ(e.attendees, (std::vector<Attendee>{{"a@example.com", "", "NEEDS-ACTION"},
                                                {"jane@example.com", "Doe, Jane", "accepted"}}));
  EXPECT_EQ(e.recurrence_id, 1'741'424'400);
  // SEQUENCE beyond 64 bits, or not a number, reads as 0; a later STATUS overrides an earlier one.
  EXPECT_EQ(one("DTSTART:20250301\r\nSEQUENCE:99999999999999999999\r\n").sequence, 0);
  EXPECT_EQ(one("DTSTART:20250301\r\nSEQUENCE:seven\r\n").sequence, 0);
  EXPECT_FALSE(one("DTSTART:20250301\r\nSTATUS:CANCELLED\r\nSTATUS:CONFIRMED\r\n").cancelled);
  // As with DURATION, a later unreadable value clears the earlier one.
  EXPECT_EQ(one("DTSTART:20250301\r\nRECURRENCE-ID:20250301\r\nRECURRENCE-ID:bad\r\n").recurrence_id, std::nullopt);
}

TEST(IcsRead, Lines) {
  // CR LF and LF both end lines, a lone CR stays, folds join (space or tab), empty lines vanish
  // and a continuation before any line is dropped.
  EXPECT_EQ(unfold(" lost\r\nA:1\r\n\r\nB:2\n 3\r\n\t4\rC:5\r\r\nD"),
            (std::vector<std::string>{"A:1", "B:234\rC:5\r", "D"}));
  // The same lone CR, now through the whole parser: it stays inside the title.
  EXPECT_EQ(one("DTSTART:20250301\r\nSUMMARY:a\rb\r\n").title, "a\rb");

  struct Case {
    const char* line;
    // Empty when the line has no colon outside quotes.
    std::optional<ContentLine> want;
  };
  // Property and parameter names are put in upper case, values are not. Quote marks vanish
  // wherever they stand, and the value starts at the first colon outside them, so later colons and
  // semicolons belong to it.
  const Case cases[] = {
      {"dtstart;tzid=\"A:B\";x;value=\"\"DATE\"\":20250301",
       ContentLine{"DTSTART", {{"TZID", "A:B"}, {"VALUE", "DATE"}}, "20250301"}},
      // Quotes don't protect ";": the piece after it has no "=" and is dropped.
      {"X;P=\"a;b\":v", ContentLine{"X", {{"P", "a"}}, "v"}},
      {"NAME:a:b;c", ContentLine{"NAME", {}, "a:b;c"}},
      {"NO COLON", std::nullopt},
      {"X;P=\"open:still quoted", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(split_line(c.line), c.want);
  }
  EXPECT_EQ(unescape("a\\;b\\,c\\\\d\\ne"), "a;b,c\\d\ne");
  EXPECT_EQ(unescape("x\\"), "x");
  EXPECT_EQ(read_address("  MaIlTo:Ann@Example.COM "), "Ann@Example.COM");
  // An address without a scheme is accepted as it is.
  EXPECT_EQ(read_address("ann@example.com"), "ann@example.com");
}

}  // namespace
}  // namespace velmio::ics
