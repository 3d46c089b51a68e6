// The Google and Graph event objects: listed items read from JSON fixtures, the objects written,
// Graph's recurrence and the event id as one path segment.
#include "calendar/json_events.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/golden.h"

namespace velmio {
namespace {

// The expected times below are offsets from this midnight: kMay1 + 9 * kHour + 1800 is 09:30 UTC.
constexpr std::int64_t kMay1 = 1'777'593'600;  // 2026-05-01 00:00 UTC, a Friday
constexpr std::int64_t kHour = 3'600;

Json fixture(const std::string& name) {
  std::ifstream in(golden::data_path("calendar/" + name));
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// The address is in mixed case on purpose, so that finding the user among attendees written in
// lower case shows that case is ignored.
Account ann() {
  Account a;
  a.email = "Ann@Example.test";
  return a;
}

TEST(JsonEvents, GoogleItemsReadIntoEvents) {
  const Json items = fixture("google_items.json");
  struct Case {
    const char* item;
    std::string uid;
    std::int64_t starts;
    std::int64_t ends;
    bool all_day;
    std::string title;
  };
  // The suffix after # in an occurrence's uid is its planned start. The item called instance was
  // planned for 6 May at 09:00 UTC (1778058000) and now starts at 10:00 (1778061600), yet keeps
  // the 09:00 suffix. Without an original start its own start is used, 1778662800, which is 13 May
  // at 09:00.
  const Case cases[] = {
      {"all_day", "g1@google.com", kMay1, kMay1 + 24 * kHour, true, "Holiday"},
      // +02:00 read as its instant; a fraction is dropped.
      {"timed_offset", "g2@google.com", kMay1 + 9 * kHour + 1800, kMay1 + 10 * kHour + 1800, false, "Call"},
      {"no_uid_no_summary", "g3", kMay1 + 9 * kHour + 1800, kMay1 + 10 * kHour + 1800, false, "(no title)"},
      // Occurrences of one series keep the series's uid apart by the start each was planned for.
      {"instance", "weekly@google.com#1778058000", 1'778'061'600, 1'778'065'200, false, "Weekly"},
      {"instance_no_original", "weekly@google.com#1778662800", 1'778'662'800, 1'778'666'400, false, "Weekly"},
  };
  for (const Case& c : cases) {
    auto read = calendar::read_google_item(items[c.item], ann());
    ASSERT_TRUE(read) << c.item;
    EXPECT_EQ(read->event.uid, c.uid) << c.item;
    EXPECT_EQ(read->event.starts, c.starts) << c.item;
    EXPECT_EQ(read->event.ends, c.ends) << c.item;
    EXPECT_EQ(read->event.all_day, c.all_day) << c.item;
    EXPECT_EQ(read->event.title, c.title) << c.item;
    // No item carries a rule, occurrences of a series included: each stands for one event at one
    // time, and a rule on it would repeat it a second time.
    EXPECT_FALSE(read->event.rrule) << c.item;
    // The href is the item's own id, not its uid, since occurrences of one series share the uid
    // they were given.
    EXPECT_EQ(read->href, items[c.item]["id"].get<std::string>()) << c.item;
  }
  // Such an item is left out rather than read with a guessed time. A date and time without a zone
  // or offset names no instant, so it counts as unreadable too.
  for (const char* skipped : {"cancelled", "bad_date", "no_end", "no_start", "zoneless_date_time"}) {
    EXPECT_FALSE(calendar::read_google_item(items[skipped], ann())) << skipped;
  }
  // JSON of the wrong shape, an array or a bare string, gives no event and must not throw.
  EXPECT_FALSE(calendar::read_google_item(Json::array(), ann()));
  EXPECT_FALSE(calendar::read_google_item(Json("text"), ann()));
}

TEST(JsonEvents, GoogleItemCarriesItsPeopleAndTheUsersOwnAnswer) {
  auto read = calendar::read_google_item(fixture("google_items.json")["timed_offset"], ann());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->etag, std::nullopt);
  EXPECT_EQ(read->event.location, "Room 4");
  EXPECT_EQ(read->event.notes, "Agenda");
  EXPECT_EQ(read->event.organizer, "boss@example.test");
  // Answers are turned into iCalendar's words, such as NEEDS-ACTION. A guest without an address is
  // kept under the name alone, and a guest without a name has an empty one, so the order and
  // number of people stay as listed.
  const std::vector<ics::Attendee> people{{"ann@example.test", "Ann", "TENTATIVE"},
                                          {"bob@example.test", "", "ACCEPTED"},
                                          {"cy@example.test", "", "DECLINED"},
                                          {"", "Nobody", "NEEDS-ACTION"},
                                          {"dee@example.test", "", "NEEDS-ACTION"}};
  EXPECT_EQ(read->event.attendees, people);
  EXPECT_EQ(read->my_status, "TENTATIVE");  // the account's address, case ignored
  auto all_day = calendar::read_google_item(fixture("google_items.json")["all_day"], ann());
  ASSERT_TRUE(all_day);
  // The quotes are part of the etag and are kept, because HTTP compares the tag with them.
  EXPECT_EQ(all_day->etag, "\"1\"");
  EXPECT_EQ(all_day->my_status, "");
}

TEST(JsonEvents, GraphItemsReadIntoEvents) {
  const Json items = fixture("graph_items.json");
  struct Case {
    const char* item;
    std::string uid;
    std::int64_t starts;
    bool all_day;
    std::string title;
    std::string my_status;
  };
  const Case cases[] = {
      {"timed", "040000008200E0-1", kMay1 + 9 * kHour + 1800, false, "Review", ""},
      {"all_day", "AAMk=2", kMay1, true, "(no title)", "TENTATIVE"},
      {"accepted", "u3", kMay1 + 9 * kHour + 1800, false, "(no title)", "ACCEPTED"},
      {"declined", "u4", kMay1 + 9 * kHour + 1800, false, "(no title)", "DECLINED"},
      {"not_responded", "u5", kMay1 + 9 * kHour + 1800, false, "(no title)", "NEEDS-ACTION"},
  };
  for (const Case& c : cases) {
    // No account is passed, unlike for Google: the user's answer has to come from the item itself,
    // not from matching an address among the attendees.
    auto read = calendar::read_graph_item(items[c.item]);
    ASSERT_TRUE(read) << c.item;
    EXPECT_EQ(read->event.uid, c.uid) << c.item;
    EXPECT_EQ(read->event.starts, c.starts) << c.item;
    EXPECT_EQ(read->event.all_day, c.all_day) << c.item;
    EXPECT_EQ(read->event.title, c.title) << c.item;
    EXPECT_EQ(read->my_status, c.my_status) << c.item;
    EXPECT_EQ(read->etag, std::nullopt) << c.item;
    // The guests are not read from Graph items, so an empty list here does not mean that nobody
    // was invited.
    EXPECT_TRUE(read->event.attendees.empty()) << c.item;
  }
  auto timed = calendar::read_graph_item(items["timed"]);
  ASSERT_TRUE(timed);
  // The href is the id used to address the event, a different value from the uid 040000008200E0-1
  // checked above.
  EXPECT_EQ(timed->href, "AAMk=1");
  EXPECT_EQ(timed->event.ends, kMay1 + 10 * kHour + 1800);
  EXPECT_EQ(timed->event.location, "Room 4");
  EXPECT_EQ(timed->event.notes, "Notes");
  EXPECT_EQ(timed->event.organizer, "boss@example.test");
  for (const char* skipped : {"cancelled", "bad_start", "no_end"}) {
    EXPECT_FALSE(calendar::read_graph_item(items[skipped])) << skipped;
  }
}

// graph_repeat matches the rule text exactly, so an added INTERVAL or COUNT, or lower case, gives
// no result. The rule says nothing of the day; weekday, day of the month, month and the range's
// start date all come from the event's start, here Wednesday, 6, 5 and 2026-05-06.
TEST(JsonEvents, GraphRepeatHasAFormOnlyForTheFourBareRules) {
  ics::IcsEvent e;
  e.starts = 1'778'058'000;  // Wednesday 6 May 2026, 09:00 UTC
  const auto range = Json{{"type", "noEnd"}, {"startDate", "2026-05-06"}};
  struct Case {
    std::optional<std::string> rule;
    std::optional<Json> pattern;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"FREQ=DAILY", Json{{"type", "daily"}, {"interval", 1}}},
      {"FREQ=WEEKLY", Json{{"type", "weekly"}, {"interval", 1}, {"daysOfWeek", {"wednesday"}}}},
      {"FREQ=MONTHLY", Json{{"type", "absoluteMonthly"}, {"interval", 1}, {"dayOfMonth", 6}}},
      {"FREQ=YEARLY", Json{{"type", "absoluteYearly"}, {"interval", 1}, {"dayOfMonth", 6}, {"month", 5}}},
      {"FREQ=WEEKLY;INTERVAL=2", std::nullopt},
      {"FREQ=DAILY;COUNT=3", std::nullopt},
      {"freq=daily", std::nullopt},
  };
  for (const Case& c : cases) {
    e.rrule = c.rule;
    auto repeat = calendar::graph_repeat(e);
    if (!c.pattern) {
      EXPECT_FALSE(repeat) << c.rule.value_or("(none)");
    } else {
      ASSERT_TRUE(repeat) << *c.rule;
      EXPECT_EQ(*repeat, (Json{{"pattern", *c.pattern}, {"range", range}})) << *c.rule;
    }
  }
  // Every weekday by name, and a start before 1970 on its own day.
  const char* names[] = {"thursday", "friday", "saturday", "sunday", "monday", "tuesday", "wednesday"};
  e.rrule = "FREQ=WEEKLY";
  for (int day = 0; day < 7; ++day) {
    // The first two terms cancel out, which leaves 23:00 UTC on day 0 to 6 after the epoch. At so
    // late an hour, rounding to the nearest day would already give the next weekday.
    e.starts = kMay1 - 1'777'593'600 + day * 86'400 + 23 * kHour;
    EXPECT_EQ(calendar::graph_repeat(e)->at("pattern").at("daysOfWeek"), Json::array({names[day]}));
  }
  // One second before the epoch belongs to day -1. Plain integer division rounds -1 / 86400
  // towards zero, to day 0, and would answer Thursday, so the day has to be rounded down.
  e.starts = -1;  // 31 December 1969, a Wednesday
  EXPECT_EQ(calendar::graph_repeat(e)->at("pattern").at("daysOfWeek"), Json::array({"wednesday"}));
}

TEST(JsonEvents, WrittenObjects) {
  ics::IcsEvent e;
  e.title = "Plan";
  e.location = "Room 4";
  e.notes = "Bring notes";
  e.starts = kMay1 + 9 * kHour + 1800;
  e.ends = kMay1 + 10 * kHour + 1800;
  // Whole objects are compared, so an extra key would fail as well: an event without a rule must
  // have no recurrence entry.
  EXPECT_EQ(calendar::google_event(e),
            (Json{{"summary", "Plan"},
                  {"location", "Room 4"},
                  {"description", "Bring notes"},
                  {"start", {{"dateTime", "2026-05-01T09:30:00Z"}, {"timeZone", "UTC"}}},
                  {"end", {{"dateTime", "2026-05-01T10:30:00Z"}, {"timeZone", "UTC"}}}}));
  // Graph's dateTime has no Z or offset; the zone is given by timeZone beside it. Google's form
  // above carries both.
  EXPECT_EQ(calendar::graph_event(e),
            (Json{{"subject", "Plan"},
                  {"location", {{"displayName", "Room 4"}}},
                  {"body", {{"contentType", "text"}, {"content", "Bring notes"}}},
                  {"start", {{"dateTime", "2026-05-01T09:30:00"}, {"timeZone", "UTC"}}},
                  {"end", {{"dateTime", "2026-05-01T10:30:00"}, {"timeZone", "UTC"}}},
                  {"isAllDay", false}}));

  e.all_day = true;
  e.starts = kMay1;
  // The end is the midnight after the last day, so a one-day event on 1 May ends on 2 May in the
  // written dates.
  e.ends = kMay1 + 86'400;
  e.tz = "Europe/Berlin";
  e.rrule = "FREQ=WEEKLY;INTERVAL=2";
  const Json google = calendar::google_event(e);
  // An all-day event is written with date instead of dateTime, and without a zone: the date is
  // taken from the UTC midnight, whatever tz says.
  EXPECT_EQ(google["start"], (Json{{"date", "2026-05-01"}}));
  EXPECT_EQ(google["end"], (Json{{"date", "2026-05-02"}}));
  // Google takes the rule as it stands, behind the property name RRULE:, so rules that
  // graph_repeat turns down still go through here.
  EXPECT_EQ(google["recurrence"], Json::array({"RRULE:FREQ=WEEKLY;INTERVAL=2"}));
  const Json graph = calendar::graph_event(e);
  // Graph has no form with a bare date: midnight is written with the zone UTC, although the
  // event's tz is Europe/Berlin. Naming Berlin here would shift the day's start by the zone's
  // offset.
  EXPECT_EQ(graph["start"], (Json{{"dateTime", "2026-05-01T00:00:00"}, {"timeZone", "UTC"}}));
  EXPECT_EQ(graph["isAllDay"], true);
  // The event is still written and only its repeat is missing, so a caller who needs the repeat
  // must check graph_repeat first.
  EXPECT_FALSE(graph.contains("recurrence"));  // every second week has no Graph form
  e.all_day = false;
  e.rrule = "FREQ=DAILY";
  // A timed event that repeats names its own zone, so that it keeps its local hour when the clocks
  // change; a UTC time would drift by an hour in summer or winter.
  EXPECT_EQ(calendar::google_event(e)["start"]["timeZone"], "Europe/Berlin");
  EXPECT_EQ(calendar::graph_event(e)["recurrence"]["pattern"]["type"], "daily");
}

// The id is encoded byte by byte, so a slash, a question mark or a hash cannot end the segment:
// "a/b?c#d" gives a%2Fb%3Fc%23d, and the two bytes of an accented e give %C3%A9. An empty id would
// address the collection itself, and "." or ".." would be resolved away as path steps, so these
// three give nullopt. Dots with other text, as in "..a", are ordinary characters.
TEST(JsonEvents, AnEventIdIsOnePathSegment) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"abc123", "abc123"},
      {"AAMkAD=-_.~", "AAMkAD=-_.~"},
      {"a/b?c#d", "a%2Fb%3Fc%23d"},
      {"100%", "100%25"},
      {"sp ace\n", "sp%20ace%0A"},
      {"\xC3\xA9", "%C3%A9"},
      {"..a", "..a"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& [id, segment] : cases) EXPECT_EQ(calendar::path_segment(id), segment) << id;
}

}  // namespace
}  // namespace velmio
