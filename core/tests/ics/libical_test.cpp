// libical as an independent second reader: every text we write (an event, a patched server text,
// a reply) parses there without error properties and gives back what we meant, and for rules the
// standard and our expansion read alike, libical's recurrence iterator gives the same occurrences
// over two years, in UTC, Berlin and New York, across both daylight-saving changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libical/ical.h>

#include "base/civil.h"
#include "ics/ics.h"

namespace velmio::ics {
namespace {

constexpr std::int64_t kNow = 1'767'225'600;  // 2026-01-01 00:00 UTC

// Frees a whole calendar with its subcomponents and properties, so pointers taken out of a
// Component are borrowed and end with it.
struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
using Component = std::unique_ptr<icalcomponent, ComponentFree>;

// Seconds since 1970 for a wall-clock time read as UTC. For 2025-03-01 10:00 that is 20,148 days
// times 86,400 plus 36,000, or 1,740,823,200.
std::int64_t at(int y, int m, int d, int h = 0, int mi = 0) {
  return civil::days_from_civil(y, m, d) * 86'400 + h * 3'600 + mi * 60;
}

// The instant libical reads from a DATE or DATE-TIME property, resolving a TZID against its own
// zone data (our texts carry no VTIMEZONE).
struct TheirTime {
  std::int64_t seconds;
  bool is_date;
  std::string tzid;
};

// Returns a value even when a check fails, so the checks here are EXPECT: gtest's ASSERT macros
// need a function returning void.
TheirTime their_time(icalproperty* p) {
  icaltimetype t = icalvalue_get_datetimedate(icalproperty_get_value(p));
  std::string tzid;
  if (icalparameter* param = icalproperty_get_first_parameter(p, ICAL_TZID_PARAMETER)) {
    tzid = icalparameter_get_tzid(param);
  }
  // A date has no zone, so it counts as midnight UTC, the same reading at() gives the all-day
  // rows. The TZID is still handed back here, so a stray one on a date or a UTC time fails the
  // caller's comparison.
  if (t.is_date || icaltime_is_utc(t)) {
    return {static_cast<std::int64_t>(icaltime_as_timet(t)), t.is_date == 1, tzid};
  }
  icaltimezone* zone = icaltimezone_get_builtin_timezone(tzid.c_str());
  EXPECT_NE(zone, nullptr) << "libical knows no zone " << tzid;
  // The zone argument names the zone the wall-clock time is in: it converts from there to UTC.
  return {static_cast<std::int64_t>(icaltime_as_timet_with_zone(t, zone)), false, tzid};
}

// Renders a rule in libical's own spelling, so two rules can be compared as text. The _r call
// returns a buffer the caller owns, hence the copy into a string before it is freed.
std::string rule_text(icalrecurrencetype r) {
  char* text = icalrecurrencetype_as_string_r(&r);
  std::string out = text != nullptr ? text : "";
  icalmemory_free_buffer(text);
  return out;
}

// An absent parameter reads as an empty string, so an attendee written without a CN compares equal
// to one with an empty name.
std::string param(icalproperty* p, const char* name) {
  const char* v = icalproperty_get_parameter_as_string(p, name);
  return v != nullptr ? v : "";
}

// What the test expects libical to read.
struct Want {
  IcsEvent event;
  std::vector<Attendee> attendees;  // as written: names with their separators replaced
  bool check_people = true;         // false for a patch, which keeps the server's people
  bool has_notes = true;            // false for a reply
};

// Compares one VEVENT with the wanted event. An ASSERT that fails in here leaves only this helper;
// the calling test goes on with its next statement.
void expect_read_as_meant(icalcomponent* ev, const Want& w) {
  const IcsEvent& e = w.event;
  EXPECT_STREQ(icalcomponent_get_summary(ev) ? icalcomponent_get_summary(ev) : "", e.title.c_str());
  const char* location = icalcomponent_get_location(ev);
  EXPECT_EQ(location ? std::string(location) : "", e.location);
  const char* description = icalcomponent_get_description(ev);
  EXPECT_EQ(description ? std::string(description) : "", w.has_notes ? e.notes : "");

  const TheirTime start = their_time(icalcomponent_get_first_property(ev, ICAL_DTSTART_PROPERTY));
  const TheirTime end = their_time(icalcomponent_get_first_property(ev, ICAL_DTEND_PROPERTY));
  EXPECT_EQ(start.seconds, e.starts);
  EXPECT_EQ(end.seconds, e.ends);
  EXPECT_EQ(start.is_date, e.all_day);
  // A TZID is expected only on a timed, repeating event that has a zone, because its wall-clock
  // hour must hold across clock changes. The birthday row has a rule and a zone but is all day, so
  // it must carry none.
  EXPECT_EQ(start.tzid, e.rrule && e.tz && !e.all_day ? *e.tz : "");

  icalproperty* rrule = icalcomponent_get_first_property(ev, ICAL_RRULE_PROPERTY);
  // Fails both when a rule is lost and when one is left over, such as the server's daily rule
  // surviving a patch to an event that does not repeat.
  ASSERT_EQ(rrule != nullptr, e.rrule.has_value());
  if (rrule != nullptr) {
    // Both rules go through libical's parser and writer, so differences of spelling or order that
    // libical evens out do not count.
    EXPECT_EQ(rule_text(icalproperty_get_rrule(rrule)), rule_text(icalrecurrencetype_from_string(e.rrule->c_str())));
  }
  // Checked before the early return, so a patch must carry the event's own number: 3 for the timed
  // UTC row, where the server's text had 1.
  EXPECT_EQ(icalcomponent_get_sequence(ev), e.sequence);
  // This skips more than the people: the UID and the excluded dates below are not compared for a
  // patch either.
  if (!w.check_people) return;

  EXPECT_STREQ(icalcomponent_get_uid(ev), e.uid.c_str());
  std::vector<std::int64_t> exdates;
  for (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_EXDATE_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(ev, ICAL_EXDATE_PROPERTY)) {
    exdates.push_back(their_time(p).seconds);
  }
  // Compared as a list, so the order of the excluded dates counts as well as their instants.
  EXPECT_EQ(exdates, e.exdates);
  icalproperty* organizer = icalcomponent_get_first_property(ev, ICAL_ORGANIZER_PROPERTY);
  ASSERT_EQ(organizer != nullptr, e.organizer.has_value());
  if (organizer != nullptr) {
    EXPECT_EQ(std::string(icalproperty_get_organizer(organizer)), "mailto:" + *e.organizer);
  }
  std::vector<Attendee> attendees;
  for (icalproperty* p = icalcomponent_get_first_property(ev, ICAL_ATTENDEE_PROPERTY); p != nullptr;
       p = icalcomponent_get_next_property(ev, ICAL_ATTENDEE_PROPERTY)) {
    attendees.push_back({icalproperty_get_attendee(p), param(p, "CN"), param(p, "PARTSTAT")});
  }
  EXPECT_EQ(attendees, w.attendees);
}

// Parses with libical and hands ownership to the caller. A failed parse is recorded here but still
// returned as null, so each caller asserts on the result before using it.
Component parse_theirs(const std::string& text) {
  Component cal(icalparser_parse_string(text.c_str()));
  EXPECT_NE(cal, nullptr);
  if (cal) {
    // libical keeps going after bad input and leaves error properties in the tree, so a result
    // that isn't null proves little by itself. The printed calendar shows where they sit.
    EXPECT_EQ(icalcomponent_count_errors(cal.get()), 0) << icalcomponent_as_ical_string(cal.get());
  }
  return cal;
}

// Lists the events in the order of the text, which lets the patch test take the first as the
// series and the second as its moved occurrence. The pointers belong to the calendar.
std::vector<icalcomponent*> vevents(icalcomponent* cal) {
  std::vector<icalcomponent*> out;
  for (icalcomponent* c = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); c != nullptr;
       c = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT)) {
    out.push_back(c);
  }
  return out;
}

struct Row {
  const char* what;
  IcsEvent event;
  std::vector<Attendee> written;  // the attendees as another reader sees them
};

std::vector<Row> rows() {
  std::vector<Row> out;
  {
    IcsEvent e;
    e.uid = "all-day@example.com";
    e.title = "Holiday";
    e.starts = at(2025, 3, 1);
    // The end is exclusive: 1 March to 4 March covers three days.
    e.ends = at(2025, 3, 4);
    e.all_day = true;
    out.push_back({"all day", e, {}});
  }
  {
    IcsEvent e;
    e.uid = "timed-utc@example.com";
    // Semicolon, comma and backslash all have a meaning in iCalendar text, so this title comes
    // back intact only if each was escaped on writing. The line breaks in the notes test the same.
    e.title = "Budget; review, and \\ plans";
    e.location = "Room 4, floor 2";
    e.notes = "Agenda:\n1. numbers\n2. more numbers";
    e.starts = at(2025, 3, 1, 10);
    e.ends = at(2025, 3, 1, 11, 30);
    e.sequence = 3;
    e.organizer = "boss@example.com";
    e.organizer_name = "The Boss";
    e.attendees = {{"jane@example.com", "Doe, Jane", "ACCEPTED"},
                   {"zoe@example.com", "Zoë Ångström: \"Z\"", "TENTATIVE"},
                   {"taro@example.jp", "山田 太郎;主任", "NEEDS-ACTION"},
                   {"nobody@example.com", "", "DECLINED"}};
    // The comma in "Doe, Jane" turns into a space beside the one already there, hence two spaces.
    // In Zoë's name two spaces stand where the colon, space and opening quote were, and the
    // closing quote leaves nothing.
    out.push_back({"timed UTC with attendees",
                   e,
                   {{"mailto:jane@example.com", "Doe  Jane", "ACCEPTED"},
                    {"mailto:zoe@example.com", "Zoë Ångström  Z", "TENTATIVE"},
                    {"mailto:taro@example.jp", "山田 太郎 主任", "NEEDS-ACTION"},
                    {"mailto:nobody@example.com", "", "DECLINED"}}});
  }
  {
    IcsEvent e;
    e.uid = "weekly-berlin@example.com";
    e.title = "Stand-up";
    e.starts = at(2025, 3, 24, 8);  // Monday 09:00 in Berlin
    e.ends = at(2025, 3, 24, 8, 15);
    e.rrule = "FREQ=WEEKLY;BYDAY=MO,WE;COUNT=10";
    e.tz = "Europe/Berlin";
    // The third and fourth occurrences. 09:00 in Berlin is 08:00 UTC on 24 March but 07:00 UTC
    // from 30 March, so exclusions worked out with the start's offset would miss by an hour.
    e.exdates = {at(2025, 3, 31, 7), at(2025, 4, 2, 7)};  // after the change to summer time
    e.organizer = "lead@example.com";
    out.push_back({"repeating with a zone", e, {}});
  }
  {
    IcsEvent e;
    e.uid = "birthday@example.com";
    e.title = "Birthday";
    e.starts = at(2024, 2, 29);
    e.ends = at(2024, 3, 1);
    e.all_day = true;
    e.rrule = "FREQ=YEARLY";
    e.tz = "America/New_York";
    e.exdates = {at(2028, 2, 29)};
    out.push_back({"repeating all day", e, {}});
  }
  {
    IcsEvent e;
    e.uid = "long@example.com";
    // Eight characters of three bytes each, 70 times, make 1,680 bytes. That is far beyond the 75
    // octets of one content line, so the title must be folded and come back whole.
    for (int i = 0; i < 70; ++i) e.title += "日本語のタイトル";
    e.location = std::string(100, 'x') + "é;,\\";
    e.notes = std::string(73, 'n') + "€\r\n" + std::string(200, 'm');
    e.notes.erase(e.notes.find('\r'), 1);  // what we write is read back without the CR
    // 07:00 in New York on the day summer time ends. (The hour repeated that night is no case for
    // this table: libical 3.0 reads a repeated wall-clock time as the later instant, where the
    // standard and our reader take the first.)
    e.starts = at(2025, 11, 2, 12);
    e.ends = at(2025, 11, 2, 13);
    e.rrule = "FREQ=MONTHLY;BYDAY=1SU;UNTIL=20260601T000000Z";
    e.tz = "America/New_York";
    out.push_back({"long multi-byte title", e, {}});
  }
  return out;
}

TEST(IcsLibical, WrittenEventsReadAsMeant) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.what);
    const std::string text = write_event(r.event, kNow);
    const Component cal = parse_theirs(text);
    ASSERT_TRUE(cal);
    const std::vector<icalcomponent*> events = vevents(cal.get());
    ASSERT_EQ(events.size(), 1U);
    expect_read_as_meant(events[0], {r.event, r.written});
  }
}

TEST(IcsLibical, RepliesReadAsMeant) {
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.what);
    const std::string text = write_reply(r.event, "me@example.com", "Me, Myself", "ACCEPTED", kNow);
    const Component cal = parse_theirs(text);
    ASSERT_TRUE(cal);
    EXPECT_EQ(icalcomponent_get_method(cal.get()), ICAL_METHOD_REPLY);
    const std::vector<icalcomponent*> events = vevents(cal.get());
    ASSERT_EQ(events.size(), 1U);
    // Only the person replying may appear, even for the row whose event has four attendees. The
    // UID, excluded dates and organizer are still compared with the event's.
    Want w{r.event, {{"mailto:me@example.com", "Me  Myself", "ACCEPTED"}}};
    w.has_notes = false;
    expect_read_as_meant(events[0], w);
  }
}

TEST(IcsLibical, PatchedTextsReadAsMeant) {
  // A series with one moved occurrence, holding things the event type does not model: an alarm, an
  // X- property, and a DURATION in place of an end.
  const std::string server =
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Server//EN\r\n"
      "BEGIN:VEVENT\r\nUID:server-uid\r\nDTSTAMP:20240101T000000Z\r\n"
      "DTSTART;TZID=Europe/Berlin:20250301T100000\r\nDURATION:PT1H\r\nSUMMARY:Old\r\n"
      "RRULE:FREQ=DAILY\r\nSEQUENCE:1\r\nX-SERVER-COLOR:red\r\n"
      "ATTENDEE;CN=Ann:mailto:ann@example.com\r\n"
      "BEGIN:VALARM\r\nACTION:DISPLAY\r\nDESCRIPTION:Reminder\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n"
      "END:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:server-uid\r\nDTSTAMP:20240101T000000Z\r\n"
      "RECURRENCE-ID;TZID=Europe/Berlin:20250302T100000\r\n"
      "DTSTART;TZID=Europe/Berlin:20250302T110000\r\nDURATION:PT1H\r\nSUMMARY:Moved\r\nEND:VEVENT\r\n"
      "END:VCALENDAR\r\n";
  for (const Row& r : rows()) {
    SCOPED_TRACE(r.what);
    const std::string text = patch_event(server, r.event, kNow);
    const Component cal = parse_theirs(text);
    ASSERT_TRUE(cal);
    const std::vector<icalcomponent*> events = vevents(cal.get());
    // Patching the series must neither drop nor duplicate the moved occurrence.
    ASSERT_EQ(events.size(), 2U);
    Want w{r.event, {}};
    w.check_people = false;
    expect_read_as_meant(events[0], w);
    EXPECT_STREQ(icalcomponent_get_uid(events[0]), "server-uid");
    EXPECT_EQ(icalcomponent_count_components(events[0], ICAL_VALARM_COMPONENT), 1);
    EXPECT_NE(icalcomponent_get_first_property(events[0], ICAL_X_PROPERTY), nullptr);
    // The standard forbids DTEND and DURATION in the same event, so once the patch writes an end
    // the server's duration has to go.
    EXPECT_EQ(icalcomponent_get_first_property(events[0], ICAL_DURATION_PROPERTY), nullptr);
    EXPECT_STREQ(icalcomponent_get_summary(events[1]), "Moved");
  }
}

// ---- the expansion against libical's iterator ----

// libical's occurrences of the event's rule that start in [from, to).
std::vector<std::int64_t> their_occurrences(const IcsEvent& e, std::int64_t from, std::int64_t to) {
  icaltimezone* zone = e.tz ? icaltimezone_get_builtin_timezone(e.tz->c_str()) : icaltimezone_get_utc_timezone();
  EXPECT_NE(zone, nullptr);
  // The iterator steps in wall-clock time, so it starts from the local form of the instant. Each
  // result is turned back to UTC below, which keeps 09:00 at 09:00 across a clock change.
  const icaltimetype start = icaltime_from_timet_with_zone(static_cast<time_t>(e.starts), 0, zone);
  icalrecur_iterator* it = icalrecur_iterator_new(icalrecurrencetype_from_string(e.rrule->c_str()), start);
  EXPECT_NE(it, nullptr);
  std::vector<std::int64_t> out;
  // Many of the rules have no end, so the cap stops the loop if the window check never does. A
  // daily rule needs only about 730 steps for two years.
  for (int i = 0; it != nullptr && i < 10'000; ++i) {
    icaltimetype t = icalrecur_iterator_next(it);
    // The null time is how the iterator says that a COUNT or UNTIL is used up.
    if (icaltime_is_null_time(t)) break;
    const auto s = static_cast<std::int64_t>(icaltime_as_timet_with_zone(t, zone));
    // Stopping at the first late occurrence relies on the iterator giving them in ascending order.
    if (s >= to) break;
    if (s >= from) out.push_back(s);
  }
  icalrecur_iterator_free(it);
  return out;
}

TEST(IcsLibical, ExpansionAgreesWithTheStandard) {
  // Each rule with a local start that is itself an occurrence (the standard counts DTSTART first
  // whatever the rule says; the expansion counts only what the rule gives).
  struct Rule {
    const char* rrule;
    int y, m, d, h, mi;
  };
  // Several starts sit on awkward dates: from 31 January a monthly rule skips to 31 March, and
  // 23:00 on Friday 28 February in New York is already Saturday in UTC.
  const Rule rules[] = {
      {"FREQ=DAILY", 2025, 1, 6, 9, 0},
      {"FREQ=DAILY;INTERVAL=2", 2025, 1, 6, 9, 0},
      {"FREQ=DAILY;INTERVAL=3;COUNT=50", 2025, 2, 20, 18, 45},
      {"FREQ=DAILY;BYDAY=MO,WE,FR", 2025, 1, 6, 9, 0},
      {"FREQ=DAILY;UNTIL=20251103T000000Z", 2025, 1, 6, 9, 0},
      {"FREQ=WEEKLY", 2025, 1, 7, 9, 0},
      {"FREQ=WEEKLY;INTERVAL=2;BYDAY=TU,TH", 2025, 1, 7, 9, 0},
      {"FREQ=WEEKLY;INTERVAL=3;COUNT=20", 2025, 2, 28, 23, 0},
      {"FREQ=WEEKLY;BYDAY=MO,SU", 2025, 1, 6, 7, 0},
      {"FREQ=WEEKLY;UNTIL=20260301T000000Z", 2025, 1, 8, 12, 0},
      {"FREQ=MONTHLY", 2025, 1, 31, 9, 0},
      {"FREQ=MONTHLY;INTERVAL=2", 2025, 1, 15, 9, 0},
      {"FREQ=MONTHLY;BYDAY=2TU", 2025, 1, 14, 9, 0},
      {"FREQ=MONTHLY;INTERVAL=3;BYDAY=-1FR", 2025, 1, 31, 9, 0},
      {"FREQ=MONTHLY;BYDAY=MO,FR", 2025, 1, 3, 9, 0},
      {"FREQ=MONTHLY;BYDAY=1MO,3MO;COUNT=12", 2025, 1, 6, 9, 0},
      {"FREQ=MONTHLY;BYDAY=5MO", 2025, 3, 31, 9, 0},
      {"FREQ=MONTHLY;BYMONTHDAY=1,15,-1", 2025, 1, 1, 9, 0},
      {"FREQ=MONTHLY;INTERVAL=2;BYMONTHDAY=-1;COUNT=10", 2025, 1, 31, 9, 0},
      {"FREQ=MONTHLY;BYMONTHDAY=30", 2025, 1, 30, 9, 0},
      {"FREQ=YEARLY", 2024, 2, 29, 9, 0},
      {"FREQ=YEARLY;INTERVAL=2", 2025, 3, 30, 9, 0},
      {"FREQ=YEARLY;COUNT=3", 2025, 10, 26, 9, 0},
  };
  const std::optional<std::string> zones[] = {std::nullopt, "Europe/Berlin", "America/New_York"};
  for (const std::optional<std::string>& tz : zones) {
    for (const Rule& r : rules) {
      SCOPED_TRACE(testing::Message() << r.rrule << " in " << tz.value_or("UTC"));
      IcsEvent e;
      e.uid = "x";
      const std::int64_t wall = at(r.y, r.m, r.d, r.h, r.mi);
      if (tz) {
        // The first 15 characters are the date and time without a zone mark, so the reader applies
        // the TZID instead. 09:00 on 6 January 2025 becomes 08:00 UTC for Berlin and 14:00 UTC for
        // New York.
        const std::optional<Time> local = read_time(
            stamp(wall).substr(0, 15), std::vector<Param>{{"TZID", *tz}}, 0);
        ASSERT_TRUE(local);
        e.starts = local->seconds;
      } else {
        e.starts = wall;
      }
      e.ends = e.starts + 3'600;
      e.rrule = r.rrule;
      e.tz = tz;
      // Exactly 730 days, with the end excluded on both sides. The two-yearly rule from 30 March
      // 2025 has its next occurrence right on this bound, so it tests that neither list includes
      // it.
      const std::int64_t to = e.starts + 2 * 365 * 86'400;
      const std::vector<std::int64_t> ours = occurrences(e, e.starts, to);
      // Without this, two empty lists would agree and the comparison would pass having shown
      // nothing. The start is itself an occurrence, so at least one is due.
      EXPECT_FALSE(ours.empty());
      EXPECT_EQ(ours, their_occurrences(e, e.starts, to));
    }
  }
}

}  // namespace
}  // namespace velmio::ics
