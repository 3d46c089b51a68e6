// The calendar commands through Engine::call over an in-memory store, on the engine's clock, with
// a recording alert hook and the time zone set through TZ: the calendar list, the occurrences in
// a window, the reminders, saving and deleting, and the due-work tick's reminders.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

#include "calendars/calendars.h"
#include "classify/alerts.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "store/calendar.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::ok;
using testing::sql;
using testing::sql_value;

// 2027-01-15 08:00 UTC. A fixed present keeps expected times and texts the same on every run.
constexpr std::int64_t kNow = 1'800'000'000;
// A week in plain seconds. It matches a calendar week only where the clocks don't change, which is
// why the series test that uses it sets the zone to UTC.
constexpr std::int64_t kWeek = 7 * 86'400;
// Monday 2027-01-04 09:00 UTC.
constexpr std::int64_t kMonday = 1'799'053'200;

// Sets TZ for one test and puts it back after.
class ZoneFor {
 public:
  // Copies the old value into a string, because the pointer from getenv may not survive the setenv
  // that follows. The zone belongs to the whole process, so the object has to live as long as the
  // code that depends on it.
  explicit ZoneFor(const char* zone) {
    if (const char* tz = std::getenv("TZ")) before_ = tz;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // A TZ that wasn't set is removed again and not left empty, since the two can mean different
  // zones.
  ~ZoneFor() {
    if (before_) ::setenv("TZ", before_->c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set before.
  std::optional<std::string> before_;
};

// Drives the commands on a clock that stands at kNow until a test moves it. save() goes through
// the command and its checks, while put() writes rows directly, so a test can set up states the
// command would refuse.
class CalendarCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { make_engine(true); }
  // Checks the store's invariants after each test, so a command that answers correctly but leaves
  // inconsistent rows still fails.
  void TearDown() override { testing::expect_invariants(store()); }

  // Calling it again replaces the engine together with its in-memory store, so ids from before
  // mean nothing afterwards. Without the hook the engine has no way to raise alerts.
  void make_engine(bool with_hook) {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    engine_ = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>());
    engine_->with_seams_for_testing(
        {.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_.load())); }});
    if (with_hook) {
      engine_->with_alert_sender([this](const Alert& a) {
        std::lock_guard lock(alerts_mutex_);
        alerts_.push_back(a);
      });
    }
  }
  const Store& store() const { return engine_->store(); }
  Result<Json> call(std::string_view name, const Json& args) { return engine_->call(name, Json(args)); }
  Json must(std::string_view name, const Json& args) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().to_json_text());
    return r ? *r : Json();
  }
  std::string refusal(std::string_view name, const Json& args) {
    auto r = call(name, args);
    return r ? "(answered)" : r.error().text();
  }
  // Asking for the list creates the local calendar if there is none yet, and that calendar comes
  // first in it. Calling this early therefore also prepares the store.
  std::int64_t own() { return must("calendar_list", Json::object())["calendars"][0]["id"]; }
  std::int64_t save(Json event) {
    if (!event.contains("calendar_id")) event["calendar_id"] = own();
    return must("calendar_save", Json{{"event", event}})["id"];
  }
  // An event put straight into the store, as a sync or an invitation would.
  std::int64_t put(std::int64_t calendar, std::string uid, std::int64_t starts, std::int64_t length,
                   std::optional<std::string> rrule = std::nullopt, bool is_override = false,
                   std::string my_status = "", bool all_day = false) {
    ics::IcsEvent e;
    e.uid = uid;
    e.title = uid;
    e.starts = starts;
    e.ends = starts + length;
    e.rrule = std::move(rrule);
    e.all_day = all_day;
    return ok(store::save_event(store(), calendar, std::nullopt, std::nullopt, std::nullopt, is_override, e, my_status));
  }
  Json events(std::int64_t from, std::int64_t to) { return must("calendar_events", Json{{"from", from}, {"to", to}}); }
  std::vector<Alert> alerts() {
    std::lock_guard lock(alerts_mutex_);
    return alerts_;
  }
  void tick(bool quiet = false) { must("due_tick", Json{{"quiet_now", quiet}}); }

  std::atomic<std::int64_t> now_{kNow};
  std::unique_ptr<Engine> engine_;
  std::mutex alerts_mutex_;
  std::vector<Alert> alerts_;
};

TEST_F(CalendarCommandsTest, CalendarListCreatesOneLocalCalendarAndOffersAccounts) {
  const std::int64_t a = testing::add_account(store(), "a@example.com");
  const std::int64_t shared = testing::add_account(store(), "team@example.com");
  const std::int64_t b = testing::add_account(store(), "b@example.com");
  // Marks the account as shared by a team; the expected list below leaves it out although it has
  // no calendar.
  sql(store(), "UPDATE accounts SET prefs_json = '{\"team_shared\":true}' WHERE id = ?1", shared);
  // Listed twice on purpose: the second call must find the local calendar and not make another.
  must("calendar_list", Json::object());
  const Json list = must("calendar_list", Json::object());
  EXPECT_EQ(list["calendars"], Json::parse(R"([{"id":1,"account_id":null,"kind":"local","name":"My calendar","hue":230,"problem":null}])"));
  EXPECT_EQ(list["can_connect"], (Json{{{"account_id", a}, {"email", "a@example.com"}}, {{"account_id", b}, {"email", "b@example.com"}}}));

  // Account a now has a calendar of its own, so only b is still offered.
  ok(store::add_calendar(store(), a, "google", "primary", "a@example.com", 10));
  const Json after = must("calendar_list", Json::object());
  EXPECT_EQ(after["calendars"].size(), 2u);
  EXPECT_EQ(after["can_connect"], (Json{{{"account_id", b}, {"email", "b@example.com"}}}));
}

TEST_F(CalendarCommandsTest, WindowsAreCheckedBeforeAnythingIsRead) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // An empty window, a reversed one, and one a second longer than 69,120,000 s (800 days). In the
  // last two, to - from doesn't fit in 64 bits, so they must be refused without trusting a wrapped
  // difference.
  const std::pair<std::int64_t, std::int64_t> refused[] = {
      {kNow, kNow}, {kNow, kNow - 1}, {kNow, kNow + 69'120'001}, {kMin, kMax}, {-10, kMax}};
  for (const auto& [from, to] : refused) {
    EXPECT_EQ(refusal("calendar_events", Json{{"from", from}, {"to", to}}), "Bad request.") << from << " " << to;
  }
  // Exactly 800 days is still accepted.
  EXPECT_TRUE(events(kNow, kNow + 69'120'000).is_array());
  EXPECT_EQ(refusal("calendar_events", Json{{"from", "1"}, {"to", 2}}), "Bad request.");
}

TEST_F(CalendarCommandsTest, OccurrencesInAWindow) {
  const std::int64_t local = own();
  const std::int64_t google = ok(store::add_calendar(store(), testing::add_account(store()), "google", "primary", "G", 10));
  // The same meeting accepted onto the local calendar and synced from Google lists once, Google's.
  put(local, "shared", kNow + 100, 3600);
  const std::int64_t synced = put(google, "shared", kNow + 100, 3600);
  // A daily series whose second day was moved to an hour later.
  const std::int64_t daily = put(local, "d", kNow, 600, "FREQ=DAILY");
  // Takes the second day out of the rule, as a sync does for a changed occurrence; otherwise both
  // its old and its new time would be listed.
  ASSERT_TRUE(store::add_exdate(store(), daily, kNow + 86'400));
  // The uid carries the time being replaced, kNow + 86,400, while the row starts 3,600 s later.
  const std::int64_t changed = put(local, "d#" + std::to_string(kNow + 86'400), kNow + 86'400 + 3600, 600, std::nullopt, true);

  // The window ends one second after the third day's start, so that start lies inside it. The four
  // results are the first day, the shared meeting, the moved second day and the third day.
  const Json list = events(kNow, kNow + 2 * 86'400 + 1);
  ASSERT_EQ(list.size(), 4u) << list.dump();
  EXPECT_EQ(list[0]["event_id"], daily);
  EXPECT_EQ(list[0]["repeats"], true);
  // Of the two rows with the uid "shared", the Google one is listed, with that calendar's id and
  // hue.
  EXPECT_EQ(list[1]["event_id"], synced);
  EXPECT_EQ(list[1]["calendar_id"], google);
  EXPECT_EQ(list[1]["hue"], 10);
  EXPECT_EQ(list[2]["event_id"], changed);
  EXPECT_EQ(list[2]["starts"], kNow + 86'400 + 3600);
  EXPECT_EQ(list[2]["ends"], kNow + 86'400 + 4200);
  EXPECT_EQ(list[2]["is_override"], true);
  EXPECT_EQ(list[3]["starts"], kNow + 2 * 86'400);  // the third day, from the series
  std::vector<std::string> keys;
  // Compares the full set of names, so a field added to or dropped from the answer is noticed
  // here.
  for (const auto& [key, value] : list[0].items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"all_day", "attendees", "calendar_id", "ends", "event_id", "hue",
                                            "is_override", "location", "my_status", "notes", "organizer", "repeats",
                                            "starts", "title"}));
}

TEST_F(CalendarCommandsTest, AWeeklyEventKeepsItsWallClockAcrossTheSpringChange) {
  ZoneFor zone("Europe/Berlin");
  // Monday 2027-03-22 09:00 in Berlin is 08:00 UTC; a week later, after the change, 07:00 UTC.
  const std::int64_t first = 1'805'702'400;
  save(Json{{"title", "Stand-up"}, {"starts", first}, {"ends", first + 900}, {"repeat", "weekly"}});
  const Json list = events(first - 3600, first + 8 * 86'400);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["starts"], first);
  // Seven days of 86,400 s would give 1,806,307,200. The clocks go forward in between, so 09:00 in
  // Berlin comes 3,600 s earlier in UTC.
  EXPECT_EQ(list[1]["starts"], 1'806'303'600);
  EXPECT_EQ(list[1]["ends"], 1'806'303'600 + 900);
}

TEST_F(CalendarCommandsTest, RemindersComeOnceWithinTheLead) {
  const std::int64_t local = own();
  // Minutes are rounded down: 119 s gives 1 and 120 s gives 2. The lead includes 600 s but not
  // 601, and an event starting right now is too late for a reminder.
  const std::pair<std::int64_t, const char*> ahead[] = {
      {600, "Starts in 10 minutes"}, {90, "Starts in 1 minutes"}, {119, "Starts in 1 minutes"},
      {120, "Starts in 2 minutes"},  {0, nullptr},                {601, nullptr}};
  for (const auto& [seconds, body] : ahead) put(local, "in " + std::to_string(seconds), kNow + seconds, 60);
  tick();
  // The second tick at the same time must find all of them already marked; a repeat would fail the
  // emplace below.
  tick();
  std::map<std::string, std::string> got;
  for (const Alert& a : alerts()) {
    EXPECT_TRUE(got.emplace(a.title, a.body).second) << "twice: " << a.title;
    EXPECT_EQ(a.subtitle, "");
    EXPECT_FALSE(a.opens);
    EXPECT_TRUE(a.sound);
  }
  for (const auto& [seconds, body] : ahead) {
    const std::string title = "in " + std::to_string(seconds);
    if (body) EXPECT_EQ(got[title], body) << title; else EXPECT_FALSE(got.contains(title)) << title;
  }
  EXPECT_EQ(got.size(), 4u);
}

TEST_F(CalendarCommandsTest, WhatRaisesNoReminder) {
  const std::int64_t local = own();
  // The declined and the all-day event start at the same time as the quiet one, so what sets them
  // apart is their kind and not the lead.
  put(local, "declined", kNow + 300, 60, std::nullopt, false, "DECLINED");
  put(local, "all day", kNow + 300, 86'400, std::nullopt, false, "", true);
  put(local, "quiet", kNow + 300, 60);
  tick(true);
  // Quiet holds the alert back but still marks the event, so it isn't delivered late by the tick
  // that follows. The declined and the all-day event leave no mark.
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT count(*) FROM event_alerts"), 1) << "the quiet one is marked";
  tick();
  EXPECT_TRUE(alerts().empty());

  testing::put_setting(store(), "alerts", "off");
  testing::put_setting(store(), "alert_sound", "off");
  put(local, "while off", kNow + 400, 60);
  tick();
  testing::put_setting(store(), "alerts", "on");
  // Turning alerts on again must not bring up the event that came due while they were off, though
  // it is still 400 s ahead.
  tick();
  EXPECT_TRUE(alerts().empty());

  // The same meeting on two calendars: two rows, two reminders (without sound now).
  const std::int64_t google = ok(store::add_calendar(store(), testing::add_account(store()), "google", "primary", "G", 10));
  put(local, "twice", kNow + 500, 60);
  put(google, "twice", kNow + 500, 60);
  tick();
  ASSERT_EQ(alerts().size(), 2u);
  EXPECT_FALSE(alerts()[0].sound);
}

TEST_F(CalendarCommandsTest, WithoutAHookNothingIsMarked) {
  make_engine(false);
  put(own(), "soon", kNow + 300, 60);
  tick();
  // Marking without a hook would use up the reminder although nobody was told.
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT count(*) FROM event_alerts"), 0);
}

TEST_F(CalendarCommandsTest, TwoRunsAtOnceRaiseOneAlertPerOccurrence) {
  const std::int64_t local = own();
  // Starts run from 60 to 450 s ahead, so all 40 are within the lead for both threads.
  for (int i = 0; i < 40; ++i) put(local, "e" + std::to_string(i), kNow + 60 + i * 10, 60);
  std::atomic<int> raised{0};
  Host host;
  host.alert_sender = [&](const Alert&) { ++raised; };
  std::vector<std::thread> runs;
  for (int i = 0; i < 2; ++i) {
    // Calls the reminder pass directly on one store, so the two runs compete for the same marks.
    runs.emplace_back([&] { EXPECT_TRUE(calendars::calendar_reminders(store(), host, kNow, false)); });
  }
  for (auto& t : runs) t.join();
  // Exactly 40: more would mean both runs raised the same event, fewer that one run's mark kept
  // the other from raising it and no one did.
  EXPECT_EQ(raised.load(), 40);
}

TEST_F(CalendarCommandsTest, SavingRefusals) {
  const std::int64_t local = own();
  const std::int64_t id = save(Json{{"title", " Lunch "}, {"starts", kNow}, {"ends", kNow + 3600}, {"location", " Café "}});
  EXPECT_EQ(ok(store::event(store(), id)).event.title, "Lunch");
  EXPECT_EQ(ok(store::event(store(), id)).event.location, "Café");
  // 32 characters and the 7 of "@velmio".
  EXPECT_EQ(ok(store::event(store(), id)).event.uid.size(), 32u + 7u);
  EXPECT_TRUE(ok(store::event(store(), id)).event.uid.ends_with("@velmio"));

  const std::int64_t changed = put(local, "x#1", kNow, 60, std::nullopt, true);
  const std::int64_t google = ok(store::add_calendar(store(), testing::add_account(store()), "google", "primary", "G", 10));
  const std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const Json base{{"calendar_id", local}, {"title", "T"}, {"starts", kNow}, {"ends", kNow + 60}};
  struct Case {
    Json patch;
    std::string text;
  };
  // Each case changes the valid base in one respect, so the refusal has one cause. The bare
  // "event" and "calendar" name what wasn't found. An existing event can't be moved to another
  // calendar by saving it.
  const Case cases[] = {
      {{{"title", "   "}}, "Give it a name first."},
      {{{"ends", kNow}}, "It has to end after it starts."},
      {{{"id", 999}}, "event"},
      {{{"id", changed}}, "This is one changed time of a repeating event. Change it in the calendar it came from."},
      {{{"id", id}, {"calendar_id", google}}, "Bad request."},
      {{{"calendar_id", 999}}, "calendar"},
      {{{"repeat", "Weekly"}}, "Bad request."},
      {{{"starts", "soon"}}, "Bad request."},
  };
  for (const Case& c : cases) {
    Json event = base;
    event.update(c.patch);
    EXPECT_EQ(refusal("calendar_save", Json{{"event", event}}), c.text) << c.patch.dump();
  }
  Json untitled = base;
  // A missing title is a malformed request, while a blank one gets a sentence meant for the user.
  untitled.erase("title");
  EXPECT_EQ(refusal("calendar_save", Json{{"event", untitled}}), "Bad request.");

  // A series moved by an occurrence so far off that the arithmetic overflows is refused, unchanged.
  const std::int64_t series = save(Json{{"title", "S"}, {"starts", kNow}, {"ends", kNow + 60}, {"repeat", "daily"}});
  Json far = base;
  // The series moves by starts - occurrence. With the smallest 64-bit value as the occurrence,
  // that difference doesn't fit.
  far.update(Json{{"id", series}, {"occurrence", kMin}});
  EXPECT_EQ(refusal("calendar_save", Json{{"event", far}}), "Bad request.");
  // Each accepted edit raises the sequence, so 0 shows that the refused one wrote nothing.
  EXPECT_EQ(ok(store::event(store(), series)).event.sequence, 0);
}

TEST_F(CalendarCommandsTest, EditingASeries) {
  ZoneFor zone("UTC");
  const std::int64_t id = save(Json{{"title", "Weekly"}, {"starts", kMonday}, {"ends", kMonday + 3600}, {"repeat", "weekly"}});
  // Opened on its third Monday and moved to 10:00 for 90 minutes: the whole series moves.
  const std::int64_t third = kMonday + 2 * kWeek;
  // The shift is starts - occurrence, 3,600 s, and it is applied to the first start, not to the
  // third Monday. The length comes from the new times, 5,400 s.
  save(Json{{"id", id}, {"title", "Weekly"}, {"starts", third + 3600}, {"ends", third + 3600 + 5400}, {"occurrence", third}});
  SavedEvent saved = ok(store::event(store(), id));
  EXPECT_EQ(saved.event.starts, kMonday + 3600);
  EXPECT_EQ(saved.event.ends, kMonday + 3600 + 5400);
  EXPECT_EQ(saved.event.sequence, 1);
  EXPECT_EQ(saved.event.rrule, "FREQ=WEEKLY");

  // Without an occurrence it keeps its first start and takes the new length.
  save(Json{{"id", id}, {"title", "Weekly"}, {"starts", kNow}, {"ends", kNow + 1800}});
  saved = ok(store::event(store(), id));
  EXPECT_EQ(saved.event.starts, kMonday + 3600);
  EXPECT_EQ(saved.event.ends, kMonday + 3600 + 1800);
  EXPECT_EQ(saved.event.rrule, "FREQ=WEEKLY") << "no repeat keeps the rule";

  // "none" removes the rule, whereas leaving repeat out keeps it.
  save(Json{{"id", id}, {"title", "Once"}, {"starts", kNow}, {"ends", kNow + 1800}, {"repeat", "none"}});
  saved = ok(store::event(store(), id));
  EXPECT_EQ(saved.event.rrule, std::nullopt);
  EXPECT_EQ(saved.event.starts, kMonday + 3600) << "the times follow the series it was";
  // Three accepted edits since the event was created with 0.
  EXPECT_EQ(saved.event.sequence, 3);
}

TEST_F(CalendarCommandsTest, NewRepeatingEventsTakeThisComputersZone) {
  ZoneFor zone("Europe/Berlin");
  const std::int64_t timed = save(Json{{"title", "Daily"}, {"starts", kNow}, {"ends", kNow + 60}, {"repeat", "daily"}});
  // Midnight UTC of that day: 1,800,000,000 less 28,800 s is 1,799,971,200.
  const std::int64_t day = kNow - kNow % 86'400;
  const std::int64_t all_day =
      save(Json{{"title", "Days"}, {"starts", day}, {"ends", day + 86'400}, {"all_day", true}, {"repeat", "daily"}});
  const std::int64_t once = save(Json{{"title", "Once"}, {"starts", kNow}, {"ends", kNow + 60}});
  // A timed series needs its zone to keep its wall clock when the clocks change. All-day series
  // and single events store none.
  EXPECT_EQ(ok(store::event(store(), timed)).event.tz, "Europe/Berlin");
  EXPECT_EQ(ok(store::event(store(), all_day)).event.tz, std::nullopt);
  EXPECT_EQ(ok(store::event(store(), once)).event.tz, std::nullopt);
}

TEST_F(CalendarCommandsTest, DeletingASeriesTakesItsChangedTimes) {
  const std::int64_t local = own();
  const std::int64_t id = save(Json{{"title", "Series"}, {"starts", kNow}, {"ends", kNow + 60}, {"repeat", "daily"}});
  const std::string uid = ok(store::event(store(), id)).event.uid;
  // 90,000 s is the second day, 86,400, moved by an hour. It is tied to the series by the uid
  // before "#", so deleting has to find it through that.
  put(local, uid + "#" + std::to_string(kNow + 86'400), kNow + 90'000, 60, std::nullopt, true);
  const std::int64_t other = save(Json{{"title", "Other"}, {"starts", kNow}, {"ends", kNow + 60}});
  EXPECT_EQ(must("calendar_delete", Json{{"id", id}}), Json::parse(R"({"deleted":true})"));
  // One row is left, the unrelated event: both the series and its changed time are gone.
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT count(*) FROM events"), 1);
  EXPECT_TRUE(store::event(store(), other));
  EXPECT_EQ(refusal("calendar_delete", Json{{"id", id}}), "event");
  EXPECT_EQ(refusal("calendar_delete", Json{{"id", "1"}}), "Bad request.");
}

TEST_F(CalendarCommandsTest, TheTickRemindsOnce) {
  put(own(), "Review", kNow + 300, 60);
  tick();
  // 270 s are left, so the event is still within the lead; only the mark from the first tick
  // prevents a second alert saying 4 minutes.
  now_ += 30;
  tick();
  ASSERT_EQ(alerts().size(), 1u);
  EXPECT_EQ(alerts()[0], (Alert{"Review", "", "Starts in 5 minutes", std::nullopt, true}));
}

}  // namespace
}  // namespace velmio
