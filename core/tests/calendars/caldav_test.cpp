// Connected CalDAV calendars against a real Radicale on 127.0.0.1 (reached as example.test through
// the test client's connect-to mapping): connecting and discovery, the two-way sync and its frame,
// writing through and deleting; and a scripted TLS peer for the redirects Radicale never sends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <set>

#include "calendar/caldav.h"
#include "calendars/caldav.h"
#include "classify/alerts.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "secrets/secrets.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "store/calendar.h"
#include "store/settings.h"
#include "support/memory_secret_store.h"
#include "support/radicale_peer.h"
#include "support/store_fixture.h"
#include "support/tls_peer.h"

namespace velmio {
namespace {

using testing::ok;
using testing::sql;
using testing::sql_value;

constexpr const char* kPassword = "correct horse";
// Event times are moved by whole multiples of 86,400 epoch seconds, so a shifted start keeps its
// UTC time of day, whatever zone the computer is in.
constexpr std::int64_t kDay = 86'400;

// Formats times with the program's own writer, so a RECURRENCE-ID made here is the same text as a
// DTSTART for the same second.
std::string stamp(std::int64_t seconds) { return calendar::dav_time(seconds); }

// A VCALENDAR of VEVENTs, each given as its lines between BEGIN and END.
std::string vcalendar(const std::vector<std::string>& events) {
  // iCalendar lines end in CRLF. END:VEVENT is appended straight after the event text, so that
  // text has to bring its own final CRLF.
  std::string out = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//EN\r\n";
  for (const std::string& e : events) out += "BEGIN:VEVENT\r\n" + e + "END:VEVENT\r\n";
  return out + "END:VCALENDAR\r\n";
}
// The event lasts an hour and uses its uid as its title, which lets the tests recognise it by
// either. Extra lines go in after SUMMARY and must each end in CRLF, because nothing is added
// behind them.
std::string vevent(const std::string& uid, std::int64_t starts, const std::string& more = "") {
  return "UID:" + uid + "\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + stamp(starts) + "\r\nDTEND:" +
         stamp(starts + 3600) + "\r\nSUMMARY:" + uid + "\r\n" + more;
}

// Runs an engine over an in-memory store against a live Radicale. Tests change the server's side
// through server() and seed(), drive the engine through call() and must(), and then compare both
// sides. The engine's time stands still until a test moves now_.
class CaldavTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Integer division drops the seconds: 1,000,000,019 becomes 999,999,960. Starting from the
    // real time keeps the seeded events near the server's own present.
    now_ = std::time(nullptr) / 60 * 60;
    radicale_ = std::make_unique<testing::Radicale>(
        std::vector<std::pair<std::string, std::string>>{{"alice", kPassword}});
    // A fatal failure in SetUp also makes GoogleTest skip the test body, so no test runs against a
    // server that isn't there.
    ASSERT_TRUE(radicale_->up()) << "Radicale did not start";
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store);
    secrets_ = std::make_shared<testing::MemorySecretStore>();
    engine_ = std::make_unique<Engine>(std::move(*store), secrets_);
    // The lambda loads now_ at each call, so adding to now_ moves the engine's time on without any
    // sleeping.
    engine_->with_seams_for_testing(
        {.clock = [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(now_.load())); }});
    engine_->with_alert_sender([this](const Alert& a) {
      std::lock_guard lock(alerts_mutex_);
      alerts_.push_back(a);
    });
    // Hands the engine the options that map example.test to the local Radicale; the addresses
    // stored in the calendar rows lead to it by this alone.
    engine_->sign_in().with_plain_http_for_testing(radicale_->client_options());
    account_ = testing::add_account(store_(), "alice@example.test", "imap.example.test");
    // Radicale was started with the user alice, not the full address, so the login name has to
    // differ from the email. There is no WHERE: this changes the accounts that exist now, and
    // those a test adds later keep their own login.
    sql(store_(), "UPDATE accounts SET username = 'alice'");
    ASSERT_TRUE(secrets_->set(secrets::account_secret(account_), kPassword));
    // Asks for alice's root before a test makes calendars beneath it. 207 shows that the login
    // works, so a later failure isn't a broken setup.
    ASSERT_EQ(server("PROPFIND", "/alice/", "", {{"Depth", "0"}}).status, 207);
  }

  const Store& store_() const { return engine_->store(); }
  Result<Json> call(std::string_view name, const Json& args) { return engine_->call(name, Json(args)); }
  // A refusal is recorded as a test failure but doesn't end the test: the caller gets a null Json
  // and carries on, so follow-up failures may come after the first one.
  Json must(std::string_view name, const Json& args = Json::object()) {
    auto r = call(name, args);
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().to_json_text());
    return r ? *r : Json();
  }
  // Returns a fixed marker when the call succeeds, so a comparison with the expected refusal fails
  // readably instead of reading an error that isn't there.
  std::string refusal(std::string_view name, const Json& args) {
    auto r = call(name, args);
    return r ? "(answered)" : r.error().message();
  }
  // Speaks to Radicale directly, past the engine. This plays the other client that changes things
  // in between, and it reads the server's state without relying on the code under test.
  testing::Radicale::Answer server(const std::string& method, const std::string& path, const std::string& body = "",
                                   http::Headers headers = {}) {
    return radicale_->send("alice", kPassword, method, path, body, std::move(headers));
  }
  // Also used to overwrite a resource that exists, as for moved.ics and kept.ics, and 201 is
  // expected then too. The ASSERT leaves just this helper, not the test that called it.
  void seed(const std::string& path, const std::string& text) {
    ASSERT_EQ(server("PUT", path, text).status, 201) << path;
  }
  // A connected calendar row for a collection, without discovery.
  std::int64_t calendar_at(const std::string& path, const std::string& component = "VEVENT") {
    // Makes the collection on the server first, then a row with the matching address, so the next
    // sync finds something behind it. The address uses the account's own domain, which the host
    // rule for sending the password accepts.
    EXPECT_EQ(radicale_->make_calendar("alice", kPassword, path, component), 201);
    return ok(store::add_calendar(store_(), account_, "caldav", "https://example.test" + path, "c", 175));
  }
  // A changed occurrence appears under its stored uid, "series#" and the original start in epoch
  // seconds, so a series with one change gives two entries.
  std::set<std::string> uids(std::int64_t calendar) {
    std::set<std::string> out;
    auto conn = store_().db();
    auto st = conn->prepare("SELECT uid FROM events WHERE calendar_id = ?1");
    st->bind(1, calendar);
    auto rows = st->all([](db::Row& r) { return r.text(0); });
    if (rows) out.insert(rows->begin(), rows->end());
    return out;
  }
  // The optional keeps a NULL column, meaning no problem, apart from a stored sentence.
  std::optional<std::string> problem(std::int64_t calendar) {
    return sql_value<std::optional<std::string>>(store_(), "SELECT problem FROM calendars WHERE id = ?1", calendar);
  }
  // Looks in all calendars at once, so the uid must exist in one calendar alone for the answer to
  // be clear.
  std::int64_t event_id(const std::string& uid) {
    return sql_value<std::int64_t>(store_(), "SELECT id FROM events WHERE uid = ?1", uid);
  }
  // For tests that call calendars::dav_if themselves instead of going through a command.
  calendars::DavAccess dav() { return {engine_->sign_in(), false}; }
  Account account() { return ok(store::account(store_(), account_)); }

  // Epoch seconds, atomic so that the engine may read the time from another thread while a test
  // moves it. Declared before engine_, whose clock reads it, and therefore destroyed after it.
  std::atomic<std::int64_t> now_{0};
  std::unique_ptr<testing::Radicale> radicale_;
  std::shared_ptr<testing::MemorySecretStore> secrets_;
  std::unique_ptr<Engine> engine_;
  std::int64_t account_ = 0;
  std::mutex alerts_mutex_;
  std::vector<Alert> alerts_;
};

TEST_F(CaldavTest, ConnectFindsTheEventCalendarsAndSyncsThem) {
  ASSERT_EQ(radicale_->make_calendar("alice", kPassword, "/alice/plain/", "VEVENT"), 201);
  ASSERT_EQ(radicale_->make_calendar("alice", kPassword, "/alice/work/", "VEVENT", "Work"), 201);
  ASSERT_EQ(radicale_->make_calendar("alice", kPassword, "/alice/tasks/", "VTODO", "Tasks"), 201);
  // A day ahead lies inside the synced window, so an event missing from the store later is missing
  // for another reason than its date.
  const std::int64_t t = now_ + kDay;
  seed("/alice/work/one.ics", vcalendar({vevent("one", t)}));
  // One resource holds both the series and a changed occurrence, under the same UID. RECURRENCE-ID
  // names the time being replaced, t + 1 day, while DTSTART puts it two hours later.
  seed("/alice/work/series.ics", vcalendar({vevent("series", t, "RRULE:FREQ=DAILY\r\n"),
                                            vevent("series", t + kDay + 7200, "RECURRENCE-ID:" + stamp(t + kDay) + "\r\n")}));
  // The server lists this one like the others, but a cancelled event must not reach the store; the
  // uids check below leaves it out.
  seed("/alice/work/gone.ics", vcalendar({vevent("gone", t, "STATUS:CANCELLED\r\n")}));
  seed("/alice/plain/two.ics", vcalendar({vevent("two", t + 3 * kDay)}));

  const Json list = must("calendar_connect", {{"account_id", account_}});
  std::set<std::pair<std::string, std::int64_t>> found;
  for (const Json& c : list["calendars"]) {
    // The list also carries the local calendar, which has no part in discovery.
    if (c["kind"] != "caldav") continue;
    found.emplace(c["name"], c["hue"]);
    EXPECT_TRUE(c.value("problem", Json()).is_null()) << c.dump();
  }
  // The inner query sorts before the addresses are joined, so the text doesn't depend on discovery
  // order. /alice/tasks/ is missing because it takes VTODO and no events.
  EXPECT_EQ(sql_value<std::string>(store_(), "SELECT group_concat(url, ' ') FROM (SELECT url FROM calendars "
                                             "WHERE kind = 'caldav' ORDER BY url)"),
            "https://example.test/alice/plain/ https://example.test/alice/work/");
  std::set<std::int64_t> hues;
  std::set<std::string> names;
  for (const auto& [name, hue] : found) {
    names.insert(name);
    hues.insert(hue);
  }
  // Radicale names a collection without a display name by its path itself (the fallback to the
  // address is in the reading's table test).
  EXPECT_EQ(names, (std::set<std::string>{"alice/plain", "Work"}));
  // Two calendars of one account get different hues, here 40 apart. Comparing sets leaves open
  // which calendar got which.
  EXPECT_EQ(hues, (std::set<std::int64_t>{175, 215}));
  // The one account now has a connected calendar, so it is no longer offered.
  EXPECT_TRUE(list["can_connect"].empty());

  const std::int64_t work = sql_value<std::int64_t>(store_(), "SELECT id FROM calendars WHERE name = 'Work'");
  // The changed occurrence is a row of its own, keyed by the time it replaces (t + 1 day) and not
  // by the time it moved to (two hours later). That key stays the same when the occurrence is
  // moved again.
  EXPECT_EQ(uids(work), (std::set<std::string>{"one", "series", "series#" + std::to_string(t + kDay)}));
  EXPECT_EQ(sql_value<std::string>(store_(), "SELECT href FROM events WHERE uid = 'one'"),
            "https://example.test/alice/work/one.ics");
  // The etag is stored exactly as the server sends it, since it is compared with the server's copy
  // when writing later.
  EXPECT_EQ(sql_value<std::string>(store_(), "SELECT etag FROM events WHERE uid = 'one'"),
            server("GET", "/alice/work/one.ics").etag);
  EXPECT_NE(sql_value<std::string>(store_(), "SELECT raw FROM events WHERE uid = 'one'").find("UID:one"),
            std::string::npos);
  // The series excludes the replaced time. Without this the second day would be listed twice, once
  // from the rule and once from the changed row.
  EXPECT_EQ(sql_value<std::string>(store_(), "SELECT exdates_json FROM events WHERE uid = 'series'"),
            "[" + std::to_string(t + kDay) + "]");
  EXPECT_EQ(sql_value<std::int64_t>(store_(), "SELECT is_override FROM events WHERE uid LIKE 'series#%'"), 1);
  EXPECT_EQ(uids(work).count("gone"), 0u);

  // Connecting again adds nothing and keeps names and hues.
  must("calendar_connect", {{"account_id", account_}});
  // Still two rows: a second discovery recognises the collections it already has instead of adding
  // them again.
  EXPECT_EQ(sql_value<std::int64_t>(store_(), "SELECT count(*) FROM calendars WHERE kind = 'caldav'"), 2);
}

TEST_F(CaldavTest, ConnectRefusals) {
  ASSERT_EQ(radicale_->make_calendar("alice", kPassword, "/alice/work/", "VEVENT"), 201);
  ASSERT_TRUE(secrets_->set(secrets::account_secret(account_), "wrong"));
  auto wrong = call("calendar_connect", {{"account_id", account_}});
  ASSERT_FALSE(wrong);
  // A rejected password is reported as such and not folded into the general "doesn't offer a
  // calendar" sentence, so the user learns what to correct. The count below shows that a failed
  // connect leaves no calendar row.
  EXPECT_EQ(wrong.error().kind(), CoreError::Kind::Auth);
  EXPECT_EQ(sql_value<std::int64_t>(store_(), "SELECT count(*) FROM calendars WHERE kind = 'caldav'"), 0);

  // Any other failure of a start point is remembered, and only a network failure is reported as it is.
  ASSERT_TRUE(secrets_->remove(secrets::account_secret(account_)));
  // With no stored password at all, the failure is neither a rejected login nor the network's, so
  // the general sentence is the answer.
  EXPECT_EQ(refusal("calendar_connect", {{"account_id", account_}}),
            "alice@example.test doesn't offer a calendar this app can connect to.");
  EXPECT_EQ(call("calendar_connect", {{"account_id", 999}}).error().kind(), CoreError::Kind::NotFound);

  // Another organisation: no start point, nothing sent.
  const std::int64_t other = testing::add_account(store_(), "bob@example.com", "imap.other.net");
  // The password is stored this time, so the refusal comes from the hosts and not from a missing
  // secret as above.
  ASSERT_TRUE(secrets_->set(secrets::account_secret(other), kPassword));
  EXPECT_EQ(call("calendar_connect", {{"account_id", other}}).error().text(),
            "bob@example.com doesn't offer a calendar this app can connect to.");
}

TEST_F(CaldavTest, SyncRemovesWhatTheServerNoLongerListsAndNotesProblems) {
  // The row is made directly, so this test depends on the sync and not on discovery.
  const std::int64_t cal = calendar_at("/alice/work/");
  const std::int64_t t = now_ + kDay;
  seed("/alice/work/stay.ics", vcalendar({vevent("stay", t)}));
  seed("/alice/work/deleted.ics", vcalendar({vevent("deleted", t)}));
  seed("/alice/work/moved.ics", vcalendar({vevent("moved", t)}));
  must("calendar_sync");
  EXPECT_EQ(uids(cal), (std::set<std::string>{"stay", "deleted", "moved"}));

  // A failing pass keeps what is stored, removes nothing and shows its problem.
  ASSERT_EQ(server("DELETE", "/alice/work/deleted.ics").status, 200);
  ASSERT_TRUE(secrets_->set(secrets::account_secret(account_), "wrong"));
  const Json list = must("calendar_sync");
  std::vector<Json> shown;
  // Collecting the matches in a vector also checks that the calendar is listed exactly once, not
  // just that its problem has the right text.
  for (const Json& c : list["calendars"]) {
    if (c["id"] == cal) shown.push_back(c.value("problem", Json()));
  }
  EXPECT_EQ(shown, std::vector<Json>{"The mail server rejected this email address or password."});
  EXPECT_EQ(uids(cal), (std::set<std::string>{"stay", "deleted", "moved"}));

  // The next good pass removes the deleted event and the one moved out of the window, and clears
  // the problem.
  ASSERT_TRUE(secrets_->set(secrets::account_secret(account_), kPassword));
  // The resource stays on the server with the same name and uid; its new start, 800 days out, is
  // what takes it out of the store.
  seed("/alice/work/moved.ics", vcalendar({vevent("moved", now_ + 800 * kDay)}));
  must("calendar_sync");
  EXPECT_EQ(uids(cal), (std::set<std::string>{"stay"}));
  EXPECT_EQ(problem(cal), std::nullopt);

  // An empty calendar (a multistatus without responses) removes everything.
  ASSERT_EQ(server("DELETE", "/alice/work/stay.ics").status, 200);
  // moved.ics is still in the collection, but outside the window, so the server's answer has no
  // responses at all. That must count as "nothing left" and not as a failure that keeps the old
  // rows.
  must("calendar_sync");
  EXPECT_EQ(uids(cal), std::set<std::string>{});
}

TEST_F(CaldavTest, TheSyncFrame) {
  const std::int64_t cal = calendar_at("/alice/work/");
  // Five minutes ahead is within the ten-minute reminder lead, so the event is due for its alert
  // as soon as it has been synced.
  seed("/alice/work/a.ics", vcalendar({vevent("a", now_ + 300)}));
  // A calendar of an account whose host rule refuses everything fails every pass.
  const std::int64_t other = testing::add_account(store_(), "bob@example.com", "imap.other.net");
  // Storing the password rules out a missing secret: the calendar fails on its address, which
  // doesn't fit the account's mail host.
  ASSERT_TRUE(secrets_->set(secrets::account_secret(other), kPassword));
  const std::int64_t refused = ok(store::add_calendar(store_(), other, "caldav", "https://example.com/c/", "b", 175));
  auto synced_at = [&] { return ok(store::setting(store_(), "calendar_synced_at")); };

  // The tick syncs before its reminders: the event it brings in is reminded in the same tick.
  must("due_tick", {{"quiet_now", false}});
  // The stamp can be compared exactly because the engine's clock stands still during the tick.
  EXPECT_EQ(synced_at(), std::to_string(now_));
  EXPECT_EQ(uids(cal), std::set<std::string>{"a"});
  {
    std::lock_guard lock(alerts_mutex_);
    // The same lock as in the alert hook, since the vector may be written from another thread.
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].title, "a");
  }
  // One calendar's refusal is kept on its own row, and "a" above shows that it didn't stop the
  // other calendar's sync.
  EXPECT_EQ(problem(refused), "That calendar pointed somewhere else, so your password wasn't sent there.");

  // 300 s later the tick does nothing; the command syncs and answers the list.
  const std::int64_t first = now_;
  now_ += 300;
  // Put on the server before the tick, so a tick that synced too early would show up as "b" in the
  // store.
  seed("/alice/work/b.ics", vcalendar({vevent("b", now_ + kDay)}));
  must("due_tick", {{"quiet_now", true}});
  EXPECT_EQ(synced_at(), std::to_string(first));
  EXPECT_EQ(uids(cal), std::set<std::string>{"a"});
  // Unlike the tick, the command doesn't wait for the interval: the same 300 s that held the tick
  // back don't matter here.
  const Json list = must("calendar_sync");
  // The local calendar, the working CalDAV one and the refused one.
  EXPECT_EQ(list["calendars"].size(), 3u);
  EXPECT_EQ(synced_at(), std::to_string(now_));
  EXPECT_EQ(uids(cal), (std::set<std::string>{"a", "b"}));

  // A stamp that is not a whole number reads as 0; a failing calendar still moves it.
  for (const char* stored : {"soon", "12x", "+", ""}) {
    ASSERT_TRUE(store::set_setting(store_(), "calendar_synced_at", stored));
    // One second on in each round, so a stamp written in an earlier round can't be taken for this
    // one's.
    now_ += 1;
    // Clears the old problem, so finding it again below proves that a pass really ran over the
    // refused calendar in this round.
    sql(store_(), "UPDATE calendars SET problem = NULL");
    must("due_tick", {{"quiet_now", true}});
    EXPECT_EQ(synced_at(), std::to_string(now_)) << stored;
    EXPECT_TRUE(problem(refused)) << stored;
  }
}

TEST_F(CaldavTest, SavingWritesThroughFirst) {
  const std::int64_t cal = calendar_at("/alice/work/");
  const std::int64_t t = now_ + kDay;
  // A new event goes to the collection's address, named after its uid.
  const std::int64_t id = must("calendar_save", {{"event", {{"calendar_id", cal}, {"title", "Lunch"}, {"location", ""},
                                                            {"notes", ""}, {"starts", t}, {"ends", t + 3600},
                                                            {"all_day", false}}}})["id"];
  const std::string uid = sql_value<std::string>(store_(), "SELECT uid FROM events WHERE id = ?1", id);
  std::string name = uid;
  // The address carries "-" where the uid has "@": a uid ending in "@velmio" gives a name ending
  // in "-velmio.ics". The uid itself stays as it is, as the check of the raw text below shows.
  std::replace(name.begin(), name.end(), '@', '-');
  const std::string path = "/alice/work/" + name + ".ics";
  EXPECT_EQ(sql_value<std::string>(store_(), "SELECT href FROM events WHERE id = ?1", id), "https://example.test" + path);
  const auto on_server = server("GET", path);
  ASSERT_EQ(on_server.status, 200);
  EXPECT_NE(on_server.body.find("SUMMARY:Lunch"), std::string::npos);
  // The row must hold the etag of what was just written. With an older one, the next edit would
  // look like a change made elsewhere and be refused.
  EXPECT_EQ(sql_value<std::string>(store_(), "SELECT etag FROM events WHERE id = ?1", id), on_server.etag);
  const std::string raw = sql_value<std::string>(store_(), "SELECT raw FROM events WHERE id = ?1", id);
  EXPECT_NE(raw.find("UID:" + uid), std::string::npos);

  // An edit of a synced event keeps what this program does not edit (alarms, X- properties).
  seed("/alice/work/kept.ics", vcalendar({vevent("kept", t, "X-TEST-MARK:keep me\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\n"
                                                              "DESCRIPTION:x\r\nTRIGGER:-PT5M\r\nEND:VALARM\r\n")}));
  must("calendar_sync");
  const std::int64_t kept = event_id("kept");
  // Title and length change together: the event shrinks from an hour to 1,800 seconds.
  must("calendar_save", {{"event", {{"id", kept}, {"calendar_id", cal}, {"title", "Renamed"}, {"location", ""},
                                    {"notes", ""}, {"starts", t}, {"ends", t + 1800}, {"all_day", false}}}});
  const auto edited = server("GET", "/alice/work/kept.ics");
  EXPECT_NE(edited.body.find("SUMMARY:Renamed"), std::string::npos) << edited.body;
  EXPECT_NE(edited.body.find("BEGIN:VALARM"), std::string::npos) << edited.body;
  EXPECT_NE(edited.body.find("X-TEST-MARK:keep me"), std::string::npos) << edited.body;
  EXPECT_EQ(sql_value<std::string>(store_(), "SELECT etag FROM events WHERE id = ?1", kept), edited.etag);

  // A change made elsewhere in between: 412, a forced sync, and the server's copy stored.
  seed("/alice/work/kept.ics", vcalendar({vevent("kept", t, "X-TEST-MARK:theirs\r\n")}));
  // Makes sure the local title differs from the server's "kept". The check after the refusal can
  // then tell the freshly synced copy from one that was never touched.
  sql(store_(), "UPDATE events SET title = 'Renamed' WHERE id = ?1", kept);
  EXPECT_EQ(refusal("calendar_save", {{"event", {{"id", kept}, {"calendar_id", cal}, {"title", "Mine"}, {"location", ""},
                                                 {"notes", ""}, {"starts", t}, {"ends", t + 1800}, {"all_day", false}}}}),
            "This was changed somewhere else just now, so here's the latest. Try your change again.");
  // "kept" is the title in the other client's copy: neither the refused "Mine" nor the earlier
  // "Renamed" is left.
  EXPECT_EQ(sql_value<std::string>(store_(), "SELECT title FROM events WHERE id = ?1", kept), "kept");
  // The refused save changed nothing on the server; the other client's mark is still there.
  EXPECT_NE(server("GET", "/alice/work/kept.ics").body.find("theirs"), std::string::npos);

  // Deleting an event the server no longer has still deletes it here.
  ASSERT_EQ(server("DELETE", "/alice/work/kept.ics").status, 200);
  // The row still points to a resource that is gone. The server's "not found" counts as deleted,
  // or the event could never be removed here.
  must("calendar_delete", {{"id", kept}});
  EXPECT_EQ(uids(cal).count("kept"), 0u);
  // Deleting one it has deletes it there too.
  must("calendar_delete", {{"id", id}});
  EXPECT_EQ(server("GET", path).status, 404);
}

TEST_F(CaldavTest, NewResourcesAreCreatedNeverOverwritten) {
  calendar_at("/alice/work/");
  const std::string collection = "https://example.test/alice/work/";
  // A uid may hold characters that mean something in an address. The slash becomes "-", or it
  // would add a path level; "?", "#" and the space are percent-encoded, giving
  // a-b%3Fc%23d%20e.ics.
  const std::string address = calendar::new_event_address(collection, "a/b?c#d e");
  calendars::DavRequest put{"PUT", address, vcalendar({vevent("a/b?c#d e", now_)})};
  // Makes the write conditional on nothing being at the address yet, which is what turns the
  // second PUT below into a 412 instead of an overwrite.
  put.create_only = true;
  auto created = calendars::dav_if(dav(), account(), put);
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(server("GET", "/alice/work/a-b%3Fc%23d%20e.ics").status, 200);
  // Depth 1 lists the collection and its direct members, so a name split at the slash or cut at
  // "?" would show up as a different listing.
  const auto listing = server("PROPFIND", "/alice/work/", "", {{"Depth", "1"}});
  EXPECT_EQ(calendar::responses(listing.body).size(), 2u) << listing.body;  // the collection and the one event

  // Same address, different text: the mark tells whether the second write got through.
  put.body = vcalendar({vevent("a/b?c#d e", now_, "X-TEST-MARK:second\r\n")});
  auto again = calendars::dav_if(dav(), account(), put);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 412);
  EXPECT_EQ(server("GET", "/alice/work/a-b%3Fc%23d%20e.ics").body.find("second"), std::string::npos);

  // 404 and 412 are answers, not errors.
  auto missing = calendars::dav_if(dav(), account(), {"GET", collection + "nothing.ics"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  // A space can't be part of an HTTP method, so this is an error, unlike the 404 and 412 above,
  // which come back as replies.
  EXPECT_EQ(calendars::dav_if(dav(), account(), {"BAD METHOD", collection}).error().text(), "Bad request.");
}

// ---- redirects, scripted ----

class CaldavRedirectTest : public ::testing::Test {
 protected:
  CaldavRedirectTest() : ca_("Velmio redirect test CA") {}

  // Serves each request with the next scripted answer, recording the requests.
  void serve(std::vector<std::string> answers) {
    answers_ = std::move(answers);
    testing::PeerOptions options;
    // The certificate covers both names, so a redirect from one to the other passes the TLS check
    // and is decided by the redirect rule alone.
    options.tls = ca_.issue({"example.test", "caldav.example.test"}, {});
    peer_ = std::make_unique<testing::LoopbackServer>(options, [this](testing::PeerConn& conn) {
      std::string request = conn.read_http_request();
      std::size_t n = 0;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        // The index is taken under the lock together with the push, so two connections can't get
        // the same answer.
        n = requests_.size() - 1;
      }
      // A request beyond the script gets a 500 instead of silence, so a client that goes on too
      // long fails at once and doesn't wait for its time limit.
      conn.write(n < answers_.size() ? answers_[n] : testing::http_answer("500 Oops", ""));
    });
    http::ClientOptions o;
    o.tls.extra_ca_pem = ca_.cert_pem();
    o.time_limit = std::chrono::seconds(10);
    for (const char* name : {"example.test", "caldav.example.test"})
      o.connect_to.push_back(std::string(name) + ":443:127.0.0.1:" + std::to_string(peer_->port()));
    // The refused targets lead to a listener that does nothing but notice contact. If the client
    // followed one of them, the test would see it without anything leaving the computer.
    o.connect_to.push_back("other.test:443:127.0.0.1:" + std::to_string(elsewhere_.port()));
    o.connect_to.push_back("example.test:80:127.0.0.1:" + std::to_string(elsewhere_.port()));
    engine_->sign_in().with_plain_http_for_testing(o);
  }
  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store);
    secrets_ = std::make_shared<testing::MemorySecretStore>();
    engine_ = std::make_unique<Engine>(std::move(*store), secrets_);
    account_ = testing::add_account(engine_->store(), "alice@example.test", "imap.example.test");
    // No username is set in this fixture, so the login sent is the account's email address.
    ASSERT_TRUE(secrets_->set(secrets::account_secret(account_), kPassword));
  }
  // Goes below the commands to a single DAV request, so the redirect handling is seen without
  // discovery around it. The last two values are the body and the Depth header.
  Result<calendars::DavReply> propfind(const std::string& url) {
    Account a = ok(store::account(engine_->store(), account_));
    return calendars::dav_if({engine_->sign_in(), false}, a, {"PROPFIND", url, "<body/>", "0"});
  }
  // Returns a copy made under the lock, so the tests can read it while the peer is still running.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  testing::TestCa ca_;
  testing::UntouchedListener elsewhere_;
  std::vector<std::string> answers_;
  std::unique_ptr<testing::LoopbackServer> peer_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::shared_ptr<testing::MemorySecretStore> secrets_;
  std::unique_ptr<Engine> engine_;
  std::int64_t account_ = 0;
};

TEST_F(CaldavRedirectTest, FollowedWithinTheOrganisation) {
  // The first redirect is relative and must be resolved against the address just asked; the second
  // is absolute and changes the host, but stays under example.test.
  serve({testing::http_answer("301 Moved", "", "Location: /dav/\r\n"),
         testing::http_answer("302 Found", "", "Location: https://caldav.example.test/home/\r\n"),
         testing::http_answer("207 Multi-Status", "<ok/>", "ETag: \"v1\"\r\n")});
  auto reply = propfind("https://example.test/.well-known/caldav");
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_EQ(reply->status, 207);
  EXPECT_EQ(reply->etag, "\"v1\"");
  EXPECT_EQ(reply->body, "<ok/>");
  const auto seen = requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[0].starts_with("PROPFIND /.well-known/caldav HTTP/1.1\r\n")) << seen[0];
  EXPECT_TRUE(seen[1].starts_with("PROPFIND /dav/ HTTP/1.1\r\n")) << seen[1];
  EXPECT_TRUE(seen[2].starts_with("PROPFIND /home/ HTTP/1.1\r\n")) << seen[2];
  EXPECT_NE(seen[2].find("Host: caldav.example.test"), std::string::npos);
  for (const std::string& r : seen) {
    // Each hop must repeat the method, body, Depth and login. A client that turned to GET after a
    // 301 or 302, as many do, would lose the body here.
    EXPECT_TRUE(r.ends_with("\r\n\r\n<body/>")) << r;
    EXPECT_NE(r.find("Depth: 0"), std::string::npos);
    EXPECT_NE(r.find("Content-Type: application/xml; charset=utf-8"), std::string::npos);
    EXPECT_NE(r.find("Authorization: Basic " + base64::encode(std::string("alice@example.test:") + kPassword)),
              std::string::npos);
  }
}

TEST_F(CaldavRedirectTest, RefusedAndEndless) {
  struct Case {
    std::vector<std::string> answers;
    std::string error;
    std::size_t requests;
  };
  const std::string elsewhere = "That calendar pointed somewhere else, so your password wasn't sent there.";
  auto moved = [](const std::string& to) { return testing::http_answer("301 Moved", "", "Location: " + to + "\r\n"); };
  // Another host and the same host over plain http are both refused after one request. In the
  // endless case the first request and three followed redirects make four requests, and the fourth
  // redirect isn't followed. A 302 without a Location has nowhere to go, so its status is
  // reported.
  const std::vector<Case> cases = {
      {{moved("https://other.test/dav/")}, elsewhere, 1},
      {{moved("http://example.test/dav/")}, elsewhere, 1},
      {{moved("/a"), moved("/b"), moved("/c"), moved("/d")}, "The calendar kept redirecting.", 4},
      {{testing::http_answer("302 Found", "")}, "The calendar answered with 302.", 1},
      {{testing::http_answer("401 Unauthorized", "")}, "The mail server rejected this email address or password.", 1},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(mutex_);
      // The number of recorded requests selects the answer, so without this the second case would
      // start past the beginning of its script.
      requests_.clear();
    }
    serve(c.answers);
    auto reply = propfind("https://example.test/.well-known/caldav");
    ASSERT_FALSE(reply) << c.error;
    EXPECT_EQ(reply.error().message(), c.error);
    // The text may be shown to the user, so the password must not appear in it.
    EXPECT_EQ(reply.error().message().find(kPassword), std::string::npos);
    EXPECT_EQ(requests().size(), c.requests) << c.error;
    // Checked in each round: neither other.test nor port 80 may even be connected to, which is
    // stricter than not sending the password.
    EXPECT_FALSE(elsewhere_.was_reached()) << c.error;
  }
}

TEST_F(CaldavRedirectTest, ConnectReportsANetworkFailureAsItIs) {
  // Nothing listens where the start point leads: the last failure was the network's, so it is the answer.
  std::uint16_t port = 0;
  ::close(testing::listen_on_loopback(port));
  // Port holds the number of a listener that was opened and closed again, so the connection is
  // refused at once; the time limit is just an upper bound.
  http::ClientOptions o;
  o.time_limit = std::chrono::seconds(10);
  o.connect_to.push_back("example.test:443:127.0.0.1:" + std::to_string(port));
  engine_->sign_in().with_plain_http_for_testing(o);
  auto r = engine_->call("calendar_connect", Json{{"account_id", account_}});
  ASSERT_FALSE(r);
  // Compare ConnectRefusals, where other failures become "doesn't offer a calendar". A network
  // failure keeps its kind, as trying again later may help.
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Network) << r.error().message();
}

}  // namespace
}  // namespace velmio
