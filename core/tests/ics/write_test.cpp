// Writing iCalendar text: folding, escaping, the exact lines of an event and a reply, patches of a
// server's own text, and values from outside that must not start lines of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "ics/ics.h"

namespace velmio::ics {
namespace {

constexpr std::int64_t kNow = 1'767'225'600;        // 2026-01-01 00:00 UTC, the DTSTAMP of every test
constexpr std::int64_t k20250301 = 1'740'787'200;   // 2025-03-01 00:00 UTC

// The physical lines of a text, checking that each ends in CR LF, stays within 74 octets and
// splits no character.
std::vector<std::string> physical_lines(std::string_view text) {
  // Splits at CR LF without unfolding, so a continuation line comes back with its leading space.
  // The checks are non-fatal: a line that is too long or badly encoded is reported and still
  // returned.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    EXPECT_NE(end, std::string_view::npos) << "unterminated line";
    // npos + 2 would wrap round to 1 and the loop would scan the same text for ever, so an
    // unterminated tail ends the walk and is left out of the result.
    if (end == std::string_view::npos) break;
    const std::string_view line = text.substr(start, end - start);
    EXPECT_LE(line.size(), 74U) << line;
    EXPECT_TRUE(utf8::is_valid(line)) << line;
    // Catches a bare LF, which the search for CR LF steps over. A bare CR is not checked here;
    // ValuesFromOutsideStartNoLines looks for it itself.
    EXPECT_EQ(line.find('\n'), std::string_view::npos);
    lines.emplace_back(line);
    start = end + 2;
  }
  return lines;
}

// Shared by the event, reply and patch tests, whose expected texts spell out these values. The
// title holds all three characters that need a backslash, the notes hold a line break, one
// attendee has a comma in the name and the other has no name, so one event exercises each of those
// paths.
IcsEvent meeting() {
  IcsEvent e;
  e.uid = "m-1@example.com";
  e.title = "Plan; review, then \\ lunch";
  e.location = "Room 4";
  e.notes = "Bring:\r\nnotes";
  e.starts = k20250301 + 10 * 3600;
  // 5400 seconds are 90 minutes, so the meeting runs from 10:00 to 11:30 UTC. It has neither a
  // rule nor a zone, so both times are written in UTC.
  e.ends = e.starts + 5400;
  e.sequence = 2;
  e.organizer = "boss@example.com";
  e.organizer_name = "The Boss";
  e.attendees = {{"jane@example.com", "Doe, Jane", "ACCEPTED"}, {"ann@example.com", "", "NEEDS-ACTION"}};
  return e;
}

// Pins the limit from both sides: 74 octets stay on one line, and the 75th moves to a continuation
// line that starts with a space. Empty input still gives a terminated line.
TEST(IcsWrite, Folding) {
  const std::string a74(74, 'a');
  EXPECT_EQ(fold(a74), a74 + "\r\n");
  EXPECT_EQ(fold(a74 + "b"), a74 + "\r\n b\r\n");
  EXPECT_EQ(fold(""), "\r\n");
  // Three-byte characters: 8 + 22 x 3 = 74 octets, then the fold, then at most 24 more a line.
  std::string euros = "SUMMARY:";
  for (int i = 0; i < 60; ++i) euros += "€";
  const std::string folded = fold(euros);
  const std::vector<std::string> lines = physical_lines(folded);
  // The 60 characters split as 22 + 24 + 14. A 25th on the second line would make it 1 + 75 = 76
  // octets, and a character may not be cut to fill the line.
  ASSERT_EQ(lines.size(), 3U);
  EXPECT_EQ(lines[0].size(), 74U);
  EXPECT_EQ(lines[1].size(), 73U);  // the space and 24 characters
  // Unfolding removes each line break together with the one space after it, so the three physical
  // lines join into the one logical line they came from.
  EXPECT_EQ(unfold(folded), std::vector<std::string>{euros});
}

TEST(IcsWrite, Escaping) {
  EXPECT_EQ(escape("a;b,c\\d\r\ne"), "a\\;b\\,c\\\\d\\ne");
  // The round trip is not exact for line breaks: CR LF is escaped as a single \n, which comes back
  // as a lone LF.
  EXPECT_EQ(unescape(escape("a;b,c\\d\r\ne")), "a;b,c\\d\ne");
}

TEST(IcsWrite, Dates) {
  // 36,000 seconds are ten hours and 62 seconds are 1:02, hence 10:01:02.
  EXPECT_EQ(stamp(k20250301 + 36'000 + 62), "20250301T100102Z");
  // 86,399 is the last second of the day; one more would give 20250302.
  EXPECT_EQ(day(k20250301 + 86'399), "20250301");
  EXPECT_EQ(stamp(-1), "19691231T235959Z");
  EXPECT_EQ(stamp(253'402'300'799), "99991231T235959Z");
  // What four digits cannot hold is written as the epoch.
  for (const std::int64_t out_of_range : {std::int64_t{253'402'300'800}, std::int64_t{-62'167'219'201},
                                          std::numeric_limits<std::int64_t>::min()}) {
    // The first value is one second past the last one accepted above, the second is one second
    // before the year 0000, and the third is the lowest a 64-bit integer holds. A date and a
    // timestamp fall back alike.
    EXPECT_EQ(stamp(out_of_range), "19700101T000000Z");
    EXPECT_EQ(day(out_of_range), "19700101");
  }
}

// Compares the whole text, so the order of the properties is fixed too. In a CN parameter the
// comma becomes a space instead of being escaped, which leaves two spaces in "Doe  Jane"; an
// attendee without a name keeps an empty CN.
TEST(IcsWrite, Event) {
  const std::string text = write_event(meeting(), kNow);
  EXPECT_EQ(text,
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Velmio//EN\r\nCALSCALE:GREGORIAN\r\n"
            "BEGIN:VEVENT\r\nUID:m-1@example.com\r\nDTSTAMP:20260101T000000Z\r\nSEQUENCE:2\r\n"
            "DTSTART:20250301T100000Z\r\nDTEND:20250301T113000Z\r\n"
            "SUMMARY:Plan\\; review\\, then \\\\ lunch\r\nLOCATION:Room 4\r\nDESCRIPTION:Bring:\\nnotes\r\n"
            "ORGANIZER:mailto:boss@example.com\r\n"
            "ATTENDEE;PARTSTAT=ACCEPTED;CN=Doe  Jane:mailto:jane@example.com\r\n"
            "ATTENDEE;PARTSTAT=NEEDS-ACTION;CN=:mailto:ann@example.com\r\n"
            "END:VEVENT\r\nEND:VCALENDAR\r\n");
  // Called for its checks on line length and endings; the returned lines are not needed.
  physical_lines(text);
}

// An all-day event is written as plain dates, whatever its zone. A zone is written when the event
// repeats and the zone is known, because a series must keep its local clock time across a change
// to summer time, which a UTC start cannot express. In the other cases the times are in UTC.
TEST(IcsWrite, TimeLines) {
  struct Case {
    const char* what;
    bool all_day;
    std::optional<std::string> rrule;
    std::optional<std::string> tz;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"all day", true, "FREQ=DAILY", "Europe/Berlin",
       {"DTSTART;VALUE=DATE:20250301", "DTEND;VALUE=DATE:20250302"}},
      {"repeating in a zone", false, "FREQ=WEEKLY", "Europe/Berlin",
       {"DTSTART;TZID=Europe/Berlin:20250301T010000", "DTEND;TZID=Europe/Berlin:20250302T010000"}},
      {"one-off in a zone", false, std::nullopt, "Europe/Berlin",
       {"DTSTART:20250301T000000Z", "DTEND:20250302T000000Z"}},
      {"repeating, zone unknown", false, "FREQ=WEEKLY", "W. Europe Standard Time",
       {"DTSTART:20250301T000000Z", "DTEND:20250302T000000Z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IcsEvent e;
    e.starts = k20250301;
    // One day later, at midnight UTC. DTEND is exclusive, so the all-day case covers 1 March alone
    // although it ends on 20250302. Berlin is an hour ahead of UTC in early March, which turns
    // 00:00 into 01:00 in the zone case.
    e.ends = k20250301 + 86'400;
    e.all_day = c.all_day;
    e.rrule = c.rrule;
    e.tz = c.tz;
    EXPECT_EQ(time_lines(e), c.want);
  }
}

TEST(IcsWrite, RepeatingAllDayEventWithExdates) {
  IcsEvent e;
  e.uid = "d";
  e.starts = k20250301;
  e.ends = k20250301 + 86'400;
  e.all_day = true;
  e.rrule = "FREQ=DAILY;COUNT=5";
  // Each excluded day gets a line of its own, in the same value type as DTSTART, since an
  // exclusion has to match the start of an occurrence.
  e.exdates = {k20250301 + 86'400, k20250301 + 2 * 86'400};
  const std::vector<std::string> lines = event_lines(e, kNow);
  EXPECT_EQ(lines, (std::vector<std::string>{"BEGIN:VEVENT", "UID:d", "DTSTAMP:20260101T000000Z", "SEQUENCE:0",
                                             "DTSTART;VALUE=DATE:20250301", "DTEND;VALUE=DATE:20250302", "SUMMARY:",
                                             "RRULE:FREQ=DAILY;COUNT=5", "EXDATE;VALUE=DATE:20250302",
                                             "EXDATE;VALUE=DATE:20250303", "END:VEVENT"}));
  e.all_day = false;
  // Index 8 is the first EXDATE: the eight lines before it run from BEGIN:VEVENT to RRULE. Without
  // all_day the same instant is written as a UTC time.
  EXPECT_EQ(event_lines(e, kNow)[8], "EXDATE:20250302T000000Z");
}

TEST(IcsWrite, Reply) {
  // A reply names just the attendee who answers, with the status given here and not the one stored
  // in the event. Double quotes are dropped from the name.
  const std::string text = write_reply(meeting(), "ann@example.com", "Ann \"A\" Lee", "DECLINED", kNow);
  EXPECT_NE(text.find("CALSCALE:GREGORIAN\r\nMETHOD:REPLY\r\nBEGIN:VEVENT\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("DESCRIPTION"), std::string::npos);
  // The line breaks on both sides make this match a complete line, not a piece of a longer one.
  EXPECT_NE(text.find("\r\nATTENDEE;PARTSTAT=DECLINED;CN=Ann A Lee:mailto:ann@example.com\r\n"), std::string::npos);
  EXPECT_EQ(text.find("jane@example.com"), std::string::npos);
  const IcsFile back = parse(text, 0);
  EXPECT_EQ(back.method, "REPLY");
  ASSERT_EQ(back.events.size(), 1U);
  EXPECT_EQ(back.events[0].uid, "m-1@example.com");
  EXPECT_EQ(back.events[0].sequence, 2);
  EXPECT_EQ(back.events[0].organizer, "boss@example.com");
}

// Puts a CR, an LF and a CR LF into different properties and expects each to vanish, so that the
// text after it stays part of the value.
TEST(IcsWrite, ValuesFromOutsideStartNoLines) {
  // A lone CR survives unfolding, so a UID read from one text carries it into the next.
  const IcsFile read = parse("BEGIN:VEVENT\r\nUID:evil\rX-INJECTED:1\r\nDTSTART:20250301\r\nEND:VEVENT\r\n", 0);
  ASSERT_EQ(read.events.size(), 1U);
  EXPECT_EQ(read.events[0].uid, "evil\rX-INJECTED:1");
  IcsEvent e = read.events[0];
  e.organizer = "boss@example.com\nATTENDEE:mailto:x@example.com";
  e.rrule = "FREQ=DAILY\r\nEND:VEVENT";
  // The two parameters are cleaned differently. In the name the quotes and the control character
  // go, while ; : and , turn into spaces. In the status all of these are dropped, so
  // ACCEPTED";X="1:2,3 becomes ACCEPTEDX=123.
  e.attendees = {{"jane@example.com\r", "Doe \"J\"\x01;x:y,z", "ACCEPTED\";X=\"1:2,3\n"}};
  const std::string text = write_event(e, kNow);
  for (const std::string& line : physical_lines(text)) EXPECT_EQ(line.find('\r'), std::string::npos) << line;
  // The searches below work on the folded text, which is possible because each expected line fits
  // in 74 octets.
  EXPECT_NE(text.find("\r\nUID:evilX-INJECTED:1\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\nORGANIZER:mailto:boss@example.comATTENDEE:mailto:x@example.com\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nRRULE:FREQ=DAILYEND:VEVENT\r\n"), std::string::npos);
  EXPECT_NE(text.find("\r\nATTENDEE;PARTSTAT=ACCEPTEDX=123;CN=Doe J x y z:mailto:jane@example.com\r\n"),
            std::string::npos);
  const IcsFile back = parse(text, 0);
  ASSERT_EQ(back.events.size(), 1U);
  // The ATTENDEE text inside the organizer must not be read back as a second attendee.
  EXPECT_EQ(back.events[0].attendees.size(), 1U);
}

// A server's text: a master event with an alarm and properties of its own, and a changed
// occurrence.
constexpr std::string_view kServerText =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Server//EN\r\n"
    "BEGIN:VEVENT\r\nUID:s-1\r\nDTSTAMP:20240101T000000Z\r\n"
    "DTSTART;TZID=Europe/Berlin:20250301T100000\r\nDURATION:PT1H\r\nSUMMARY:Old title\r\n"
    "DESCRIPTION:Old notes that go on and on and on and on and on and on and on and o\r\n n\r\n"
    "RRULE:FREQ=WEEKLY\r\nSEQUENCE:1\r\nX-SERVER-COLOR:red\r\nCATEGORIES:work\r\n"
    "ATTENDEE;CN=Ann;X-NUM-GUESTS=0:mailto:ann@example.com\r\n"
    "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:s-1\r\nRECURRENCE-ID;TZID=Europe/Berlin:20250308T100000\r\n"
    "DTSTART;TZID=Europe/Berlin:20250308T110000\r\nSUMMARY:Moved\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

// The properties taken from the event are removed from the master and written anew before its
// END:VEVENT, including both halves of the folded DESCRIPTION. The alarm's own DESCRIPTION, the
// server's properties, the attendee line, UID and DTSTAMP stay as they were, and so does the
// changed occurrence.
TEST(IcsWrite, PatchChangesOnlyTheMaster) {
  IcsEvent e;
  e.uid = "ignored-the-text-keeps-its-uid";
  e.title = "New, title";
  // 08:00 UTC is 09:00 in Berlin, and the 1800 seconds below end the event at 09:30.
  e.starts = k20250301 + 8 * 3600;
  e.ends = e.starts + 1800;
  e.rrule = "FREQ=WEEKLY;COUNT=4";
  e.tz = "Europe/Berlin";
  e.sequence = 2;
  const std::string text = patch_event(kServerText, e, kNow);
  EXPECT_EQ(text,
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Server//EN\r\n"
            "BEGIN:VEVENT\r\nUID:s-1\r\nDTSTAMP:20240101T000000Z\r\n"
            "X-SERVER-COLOR:red\r\nCATEGORIES:work\r\n"
            "ATTENDEE;CN=Ann;X-NUM-GUESTS=0:mailto:ann@example.com\r\n"
            "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
            "DTSTART;TZID=Europe/Berlin:20250301T090000\r\nDTEND;TZID=Europe/Berlin:20250301T093000\r\n"
            "SUMMARY:New\\, title\r\nRRULE:FREQ=WEEKLY;COUNT=4\r\nSEQUENCE:2\r\n"
            "END:VEVENT\r\n"
            "BEGIN:VEVENT\r\nUID:s-1\r\nRECURRENCE-ID;TZID=Europe/Berlin:20250308T100000\r\n"
            "DTSTART;TZID=Europe/Berlin:20250308T110000\r\nSUMMARY:Moved\r\nEND:VEVENT\r\n"
            "END:VCALENDAR\r\n");
  const IcsFile back = parse(text, 0);
  ASSERT_EQ(back.events.size(), 2U);
  EXPECT_EQ(back.events[0].starts, e.starts);
  EXPECT_EQ(back.events[0].ends, e.ends);  // no DURATION left to override the new DTEND
}

// An event with a RECURRENCE-ID is one changed occurrence, not the master, so there is nothing to
// patch here. The result then equals write_event's, just as it does for text that is no calendar.
TEST(IcsWrite, PatchWithoutAMasterWritesAFreshCalendar) {
  const std::string only_changes =
      "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:s-1\r\nRECURRENCE-ID:20250308T090000Z\r\n"
      "DTSTART:20250308T100000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
  const IcsEvent e = meeting();
  EXPECT_EQ(patch_event(only_changes, e, kNow), write_event(e, kNow));
  EXPECT_EQ(patch_event("not a calendar", e, kNow), write_event(e, kNow));
}

}  // namespace
}  // namespace velmio::ics
