// The calendar tables: the one local calendar, connected calendars added once, events saved by
// (calendar, uid) keeping what a save leaves out, skipped and changed times, the window query and
// the readers' tolerance of damaged lists.
#include "store/calendar.h"

#include <gtest/gtest.h>

#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::ok;
using testing::sql;
using testing::sql_value;

// Each test starts from the `store` that the base fixture provides. The helpers build an event,
// save it and read back uids, so a test body shows only the fields its case turns on.
class CalendarStoreTest : public testing::StoreTest {
 protected:
  // A missing `rrule` makes a one-time event. Fields not set here keep their defaults, which the
  // question test relies on when it expects empty notes and no attendees.
  ics::IcsEvent event(std::string uid, std::int64_t starts, std::int64_t ends,
                      std::optional<std::string> rrule = std::nullopt) {
    ics::IcsEvent e;
    e.uid = std::move(uid);
    e.title = "Meeting";
    e.starts = starts;
    e.ends = ends;
    e.rrule = std::move(rrule);
    return e;
  }
  // Passes no href, etag or raw text and an empty status, as for an event that never came from a
  // server. Returns the row id.
  std::int64_t save(std::int64_t calendar, const ics::IcsEvent& e, bool is_override = false) {
    return ok(store::save_event(store, calendar, std::nullopt, std::nullopt, std::nullopt, is_override, e, ""));
  }
  // Sorted by SQLite in byte order, so uids starting with "é" come after those starting with "a".
  // The expected lists below depend on that.
  std::vector<std::string> uids(std::int64_t calendar) {
    std::vector<std::string> out;
    auto conn = store.db();
    auto st = conn->prepare("SELECT uid FROM events WHERE calendar_id = ?1 ORDER BY uid");
    st->bind(1, calendar);
    (void)st->each([&](db::Row& r) { out.push_back(r.text(0)); });
    return out;
  }
};

TEST_F(CalendarStoreTest, OneLocalCalendarAndConnectedOnesAddedOnce) {
  const std::int64_t own = ok(store::own_calendar(store));
  EXPECT_EQ(ok(store::own_calendar(store)), own);
  const std::int64_t account = testing::add_account(store);
  const std::int64_t dav = ok(store::add_calendar(store, account, "caldav", "https://dav.example.com/c/", "Work", 120));
  // The same account, kind and URL give back the first id. The new name and hue are ignored: the
  // list below still shows "Work" and 120, not "Renamed" and 10.
  EXPECT_EQ(ok(store::add_calendar(store, account, "caldav", "https://dav.example.com/c/", "Renamed", 10)), dav);
  ASSERT_TRUE(store::note_calendar_problem(store, dav, std::string("The calendar refused that (error 500).")));

  const auto all = ok(store::calendars(store));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (Calendar{own, std::nullopt, "local", "My calendar", 230, std::nullopt}));
  EXPECT_EQ(all[1], (Calendar{dav, account, "caldav", "Work", 120, "The calendar refused that (error 500)."}));
  // The local calendar has neither account nor URL, so it is also absent from the rows to sync.
  EXPECT_EQ(ok(store::calendar_url(store, own)), (CalendarUrl{std::nullopt, "local", ""}));
  EXPECT_EQ(ok(store::calendar_rows_to_sync(store)),
            (std::vector<CalendarToSync>{{dav, account, "caldav", "https://dav.example.com/c/"}}));
  EXPECT_EQ(store::calendar_url(store, 999).error(), CoreError::not_found("calendar"));
  // Passing no text clears the stored problem, as after a sync that went well.
  ASSERT_TRUE(store::note_calendar_problem(store, dav, std::nullopt));
  EXPECT_EQ(ok(store::calendars(store))[1].problem, std::nullopt);
}

TEST_F(CalendarStoreTest, ASecondSaveKeepsTheRowAndWhatItLeavesOut) {
  const std::int64_t cal = ok(store::own_calendar(store));
  ics::IcsEvent e = event("u1", 100, 200, "FREQ=WEEKLY");
  // The lists and the quotes inside the attendee's name must survive being stored as JSON; the
  // whole-event comparison further down checks them.
  e.exdates = {700, 1300};
  e.attendees = {{"a@example.com", "A \"quoted\"", "ACCEPTED"}};
  e.organizer = "boss@example.com";
  e.tz = "Europe/Berlin";
  e.sequence = 3;
  const std::int64_t id =
      ok(store::save_event(store, cal, std::string("/c/u1.ics"), std::string("\"e1\""), std::string("RAW"), false, e, "ACCEPTED"));
  // Set by plain SQL because the save is not given this column. If a second save replaced the row
  // instead of updating it, the 7 would be lost.
  sql(store, "UPDATE events SET from_account_id = 7 WHERE id = ?1", id);

  e.title = "Moved";
  e.starts = 150;
  // The three empty options mean "keep what is stored", while the event's own fields and the
  // status are overwritten. Title and start therefore change, but href, etag and raw text stay.
  const std::int64_t again = ok(store::save_event(store, cal, std::nullopt, std::nullopt, std::nullopt, false, e, "TENTATIVE"));
  EXPECT_EQ(again, id);
  const SavedEvent saved = ok(store::event(store, id));
  EXPECT_EQ(saved.event, e);
  EXPECT_EQ(saved.href, "/c/u1.ics");
  EXPECT_EQ(saved.etag, "\"e1\"");
  EXPECT_EQ(saved.raw, "RAW");
  EXPECT_EQ(saved.my_status, "TENTATIVE");
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT from_account_id FROM events WHERE id = ?1", id), 7);
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT count(*) FROM events"), 1);
  // With a single row in the table, the next id is sure to be unused.
  EXPECT_EQ(store::event(store, id + 1).error(), CoreError::not_found("event"));

  // A new etag replaces the stored one.
  ok(store::save_event(store, cal, std::nullopt, std::string("\"e2\""), std::nullopt, false, e, ""));
  EXPECT_EQ(ok(store::event(store, id)).etag, "\"e2\"");
}

TEST_F(CalendarStoreTest, SkippedTimesAreListedOnce) {
  // A daily event from 0 recurs at 86,400 seconds, so the time skipped below is its second
  // occurrence.
  const std::int64_t id = save(ok(store::own_calendar(store)), event("u", 0, 60, "FREQ=DAILY"));
  ASSERT_TRUE(store::add_exdate(store, id, 86'400));
  ASSERT_TRUE(store::add_exdate(store, id, 86'400));
  // The second add of the same time succeeds but leaves the list alone; otherwise this would read
  // [86400,86400].
  EXPECT_EQ(sql_value<std::string>(store, "SELECT exdates_json FROM events WHERE id = ?1", id), "[86400]");
  EXPECT_EQ(store::add_exdate(store, 999, 1).error(), CoreError::not_found("event"));
}

// A changed time is saved under the uid of its event, then "#" and a time. Deleting those of "a"
// must match the prefix "a#", so that "ab#100", which belongs to another event, stays.
TEST_F(CalendarStoreTest, ChangedTimesOfOneEventAreDeletedByCharacterPrefix) {
  const std::int64_t cal = ok(store::own_calendar(store));
  const std::int64_t other = ok(store::add_calendar(store, testing::add_account(store), "caldav", "u", "n", 1));
  // "é" is one character but two bytes in UTF-8. A prefix length counted in bytes and compared
  // with a substring counted in characters would miss "é#100", which the ASCII uid alone would not
  // reveal.
  for (std::string uid : {"a", "é"}) {
    save(cal, event(uid, 0, 60, "FREQ=DAILY"));
    save(cal, event(uid + "#100", 100, 160), true);
    save(cal, event(uid + "#200", 200, 260), true);
    save(cal, event(uid + "b#100", 100, 160), true);
    // The same uid in a second calendar shows that the delete is limited to the calendar it is
    // given.
    save(other, event(uid + "#100", 100, 160), true);
  }
  ASSERT_TRUE(store::delete_changed_times(store, cal, "a"));
  // The event "a" itself stays; only its changed times go.
  EXPECT_EQ(uids(cal), (std::vector<std::string>{"a", "ab#100", "é", "é#100", "é#200", "éb#100"}));
  ASSERT_TRUE(store::delete_changed_times(store, cal, "é"));
  EXPECT_EQ(uids(cal), (std::vector<std::string>{"a", "ab#100", "é", "éb#100"}));
  EXPECT_EQ(uids(other), (std::vector<std::string>{"a#100", "é#100"}));
}

TEST_F(CalendarStoreTest, EventsTouchingAWindowConnectedFirst) {
  const std::int64_t own = ok(store::own_calendar(store));
  const std::int64_t google = ok(store::add_calendar(store, testing::add_account(store), "google", "primary", "G", 10));
  // The window is 100 to 200 and both edges are exclusive: this event ends exactly at 100 and the
  // next starts exactly at 200, so neither touches it. The one from 150 to 250 overlaps and is
  // returned.
  save(own, event("before", 50, 100));
  save(own, event("at-end", 200, 260));
  const std::int64_t inside = save(own, event("inside", 150, 250));
  // Its first occurrence ends at 10 and the next would start at 86,400, both outside the window.
  // It is still returned, so the query hands over repeating events without working out their
  // occurrences.
  const std::int64_t repeating = save(google, event("repeats", 0, 10, "FREQ=DAILY"));
  const auto rows = ok(store::events_touching(store, 100, 200));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].saved.id, repeating);
  // The hue is that of the event's calendar: 10 as given to add_calendar, 230 for the local one.
  EXPECT_EQ(rows[0].hue, 10);
  EXPECT_EQ(rows[1].saved.id, inside);
  EXPECT_EQ(rows[1].hue, 230);
}

TEST_F(CalendarStoreTest, DamagedListsReadEmpty) {
  const std::int64_t id = save(ok(store::own_calendar(store)), event("u", 0, 60));
  // Two kinds of damage: text that is not JSON at all, and valid JSON whose entry is a string
  // where a number belongs.
  sql(store, "UPDATE events SET attendees_json = '{not json', exdates_json = '[\"x\"]' WHERE id = ?1", id);
  const SavedEvent saved = ok(store::event(store, id));
  EXPECT_TRUE(saved.event.attendees.empty());
  EXPECT_TRUE(saved.event.exdates.empty());
  // A damaged list must not hide its event from the window either.
  EXPECT_EQ(ok(store::events_touching(store, 0, 60)).size(), 1u);
}

TEST_F(CalendarStoreTest, RemindersInboxesQuestionsAndRemovals) {
  const std::int64_t own = ok(store::own_calendar(store));
  const std::int64_t account = testing::add_account(store);
  const std::int64_t other = testing::add_account(store, "other@example.com");
  const std::int64_t google = ok(store::add_calendar(store, account, "google", "primary", "G", 10));
  const std::int64_t synced = save(google, event("s1", 0, 60));
  const std::int64_t invited = save(own, event("i1", 0, 60));
  const std::int64_t mine = save(own, event("m1", 0, 60));
  // The local calendar has no account, so an invitation kept there is tied to an inbox through its
  // own row.
  ASSERT_TRUE(store::set_event_inbox(store, invited, other));

  EXPECT_TRUE(ok(store::events_of_inboxes(store, std::vector<std::int64_t>{})).empty());
  // `synced` counts through the account of its calendar, `invited` through the inbox set above.
  // `mine` has neither and appears in no result.
  EXPECT_EQ(ok(store::events_of_inboxes(store, std::vector<std::int64_t>{account})), (std::set<std::int64_t>{synced}));
  EXPECT_EQ(ok(store::events_of_inboxes(store, std::vector<std::int64_t>{account, other})),
            (std::set<std::int64_t>{synced, invited}));

  // The first call for an event and start answers true and records it in event_alerts; the repeat
  // answers false, so one reminder is not shown twice.
  EXPECT_TRUE(ok(store::first_reminder(store, mine, 0)));
  EXPECT_FALSE(ok(store::first_reminder(store, mine, 0)));

  const auto question = store::event_for_question(store, mine);
  ASSERT_TRUE(question);
  // Compared as parsed JSON, so spacing and key order do not matter. The id is spliced in because
  // it is known only at run time, and a missing organizer must be null, not an empty string.
  EXPECT_EQ(*question, Json::parse(R"({"event_id":)" + std::to_string(mine) +
                                   R"(,"title":"Meeting","starts":0,"location":"","notes":"","organizer":null,"attendees":[]})"));
  EXPECT_FALSE(store::event_for_question(store, 999));

  // The uid taken from a connected calendar first.
  save(own, event("s1", 5, 60));
  EXPECT_EQ(ok(store::event_with_uid(store, "s1"))->id, synced);
  // An unknown uid is a successful, empty answer, unlike an unknown id in store::event, which is
  // an error.
  EXPECT_FALSE(ok(store::event_with_uid(store, "none")));

  const std::vector<std::string> keep{"m1"};
  // Drops "i1" and the local copy of "s1". The alert of "m1" must survive, as the count below
  // shows.
  ASSERT_TRUE(store::remove_events_not_in(store, own, keep));
  EXPECT_EQ(uids(own), (std::vector<std::string>{"m1"}));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT count(*) FROM event_alerts"), 1);
  ASSERT_TRUE(store::delete_event_row(store, mine));
  // Deleting the event takes its alert along.
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT count(*) FROM event_alerts"), 0);
  // An empty keep list removes every event of that calendar.
  ASSERT_TRUE(store::remove_events_not_in(store, google, {}));
  EXPECT_TRUE(uids(google).empty());
}

}  // namespace
}  // namespace velmio
