// Google and Microsoft calendars against the fake provider over HTTPS: its token endpoint and a
// calendar service in the documented wire format answered through `on_api` (Google's events list
// with its query checked, Graph's calendar view with its Prefer header checked, pages, writes and
// deletes), every request recorded. Connect, sync, writing through and the JSON request itself.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "calendars/json_services.h"
#include "classify/alerts.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "secrets/secrets.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "support/fake_provider.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::FakeProvider;
using testing::Form;
using testing::ok;
using testing::sql_value;
using Answer = FakeProvider::Answer;
using ApiRequest = FakeProvider::ApiRequest;

// Drives the engine's calendar commands against a fake HTTPS provider and checks both ends: the
// requests sent, and the rows, problems and reminders that result. The fixture hangs a
// FakeCalendar on the provider's `on_api` hook; a test fills its pages or overrides its answers,
// calls the engine by command name, then reads the calendar list, the `events` table or the
// recorded requests. The provider is shared between tests while the engine, secrets and
// FakeCalendar are new for each, so SetUp resets the provider's hooks and TearDown detaches the
// fake. The clock stands still at `kNow`, which keeps the sync window's dates constant.
constexpr std::int64_t kNow = 1'777'593'600;  // 2026-05-01 00:00 UTC
constexpr std::string_view kEvents = "/calendar/v3/calendars/primary/events";
constexpr std::string_view kView = "/v1.0/me/calendarView";

// A one-hour Google event whose id doubles as its title and, in quotes, as its etag. Offset 30
// gives day 2 + 30 / 24 = 3 and hour 30 % 24 = 6, so 2026-05-03T06:00:00Z to 07:00. The month is
// fixed text, so the offset must lie between 0 and 718 for the end to stay in May.
Json timed(const std::string& id, const std::string& uid, std::int64_t offset_hours) {
  // Hours after 2 May 2026 00:00 UTC, within May.
  const auto at = [](std::int64_t h) {
    const auto two = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    return "2026-05-" + two(2 + h / 24) + "T" + two(h % 24) + ":00:00Z";
  };
  return Json{{"id", id}, {"iCalUID", uid}, {"etag", "\"" + id + "\""}, {"summary", id},
              {"start", {{"dateTime", at(offset_hours)}}}, {"end", {{"dateTime", at(offset_hours + 1)}}}};
}

// `start` is a full "YYYY-MM-DDTHH:MM:SS" without a zone, since Graph names the zone in its own
// field. The end keeps the first 11 characters, the date and the "T", and adds 23:00, so the start
// must come before 23:00 on its day.
Json graph_item(const std::string& id, const std::string& uid, const std::string& start) {
  return Json{{"id", id}, {"iCalUId", uid}, {"subject", id}, {"isCancelled", false},
              {"start", {{"dateTime", start + ".0000000"}, {"timeZone", "UTC"}}},
              {"end", {{"dateTime", start.substr(0, 11) + "23:00:00.0000000"}, {"timeZone", "UTC"}}}};
}

// The calendar service the fake provider plays: the listing's pages, a knob per page, and the
// writes' answers.
struct FakeCalendar {
  std::mutex mutex;
  std::vector<Json> google_pages;  // each a Json array of items
  std::vector<Json> graph_pages;
  // Keyed by the page's index from 0. An entry stays in force until the test erases it, so it also
  // answers later passes.
  std::map<std::size_t, Answer> page_answer;  // instead of page n
  std::optional<std::string> graph_next;      // the first Graph page's nextLink instead of the fake's own
  // Applies to POST, PATCH and DELETE alike and stays until reset. While it is set `created` does
  // not advance.
  std::optional<Answer> write_answer;         // instead of the writes' answers
  std::chrono::milliseconds delay{0};
  int created = 0;
  // TearDown expects this to be empty, so a badly formed request fails the test even when its
  // answer was accepted.
  std::vector<std::string> problems;  // requests not as the services document them

  std::optional<Answer> answer(const std::string& base, const ApiRequest& r) {
    // Sleeping before taking the lock keeps a slow answer from holding up other requests that need
    // the mutex.
    std::this_thread::sleep_for(delay);
    std::lock_guard lock(mutex);
    // The fake accepts a token by its prefix alone; a request without one gets a 401 before
    // anything else about it is looked at.
    if (!r.authorization.starts_with("Bearer at-")) return Answer{401, R"({"error":{"code":401}})"};
    // The recorded path still carries its query, so it is cut at the first "?". A "?" inside an
    // event id has to arrive as %3F or the id would be cut short here.
    const std::string path = r.path.substr(0, r.path.find('?'));
    const std::string query = r.path.find('?') == std::string::npos ? "" : r.path.substr(r.path.find('?') + 1);
    const Form q = testing::parse_form(query);
    if (r.method == "GET" && path == kEvents) {
      // The window is 365 days back and 730 days ahead of `kNow`: 1 May 2025 to 30 April 2028, a
      // day short of two calendar years because of 29 February 2028. It is checked on follow-up
      // pages too, so the client must repeat these parameters next to the page token.
      if (q.at("singleEvents") != "true" || q.at("maxResults") != "2500" || q.at("timeMin") != "2025-05-01T00:00:00Z" ||
          q.at("timeMax") != "2028-04-30T00:00:00Z")
        problems.push_back(r.path);
      // Tokens are "p" and the page's index, so "p2" asks for `google_pages[2]`; a request without
      // a token is the first page.
      const std::size_t n = q.contains("pageToken") ? std::stoul(q.at("pageToken").substr(1)) : 0;
      if (page_answer.contains(n)) return page_answer.at(n);
      Json page{{"kind", "calendar#events"}, {"items", google_pages.at(n)}};
      // With three pages, page 0 hands out "p1" and page 1 "p2". Page 2 carries no token, and that
      // is what marks the end of the listing.
      if (n + 1 < google_pages.size()) page["nextPageToken"] = "p" + std::to_string(n + 1);
      return Answer{200, page.dump()};
    }
    if (r.method == "GET" && path == kView) {
      // Unlike the query below, the header is checked on every page: a next link carries the query
      // along but not the headers.
      if (r.prefer != "outlook.timezone=\"UTC\"") problems.push_back("Prefer: " + r.prefer);
      const std::size_t n = q.contains("$skiptoken") ? std::stoul(q.at("$skiptoken")) : 0;
      // Checked on the first page alone, because the fake's own next link holds nothing but
      // `$skiptoken`.
      if (n == 0 && (q.at("$top") != "500" || q.at("startDateTime") != "2025-05-01T00:00:00Z")) problems.push_back(r.path);
      if (page_answer.contains(n)) return page_answer.at(n);
      Json page{{"value", graph_pages.at(n)}};
      // The override replaces the first page's link even when there is no second page. Otherwise
      // the link is absolute, built from the provider's own base address.
      if (n == 0 && graph_next) page["@odata.nextLink"] = *graph_next;
      else if (n + 1 < graph_pages.size()) page["@odata.nextLink"] = base + std::string(kView) + "?$skiptoken=" + std::to_string(n + 1);
      return Answer{200, page.dump()};
    }
    if (write_answer && r.method != "GET") return write_answer;
    // Listings were answered above, so what gets here is mostly writes. A path outside Google's
    // events collection is given Graph's form of answer.
    const bool google = path.starts_with(kEvents);
    if (r.method == "POST") {
      // Ids count up from "new1" within a test. Google then answers 200 with an `iCalUID` and an
      // etag, Graph 201 with an `iCalUId` and no etag, so the two spellings and statuses are both
      // exercised.
      const std::string id = "new" + std::to_string(++created);
      return Answer{google ? 200L : 201L, google ? Json{{"id", id}, {"iCalUID", id + "@google.com"}, {"etag", "\"e1\""}}.dump()
                                                : Json{{"id", id}, {"iCalUId", "0400-" + id}}.dump()};
    }
    // Takes the last path segment still percent-encoded. An encoded slash is not a separator, so
    // "a%2Fb%3Fc" comes out whole.
    const std::string id = path.substr(path.rfind('/') + 1);
    if (r.method == "PATCH") return Answer{200, Json{{"id", id}, {"etag", "\"e2\""}}.dump()};
    if (r.method == "DELETE") return Answer{204, ""};
    return std::nullopt;
  }
};

class JsonCalendarsTest : public testing::FakeProviderSuite {
 protected:
  // Undoes what an earlier test left on the shared provider, its refresh hook and its recorded
  // requests, before the new engine is built and pointed at it.
  void SetUp() override {
    provider_->on_refresh = nullptr;
    provider_->refresh_user = "ann@example.test";
    provider_->clear_api_requests();
    provider_->on_api = [this](const ApiRequest& r) { return fake_.answer(provider_->base(), r); };
    secrets_ = std::make_shared<testing::MemorySecretStore>();
    engine_ = testing::engine_trusting(*provider_, secrets_);
    // Fixes the sync window and decides which reminders are due. Without it the date checks in
    // FakeCalendar would depend on the day the tests run.
    engine_->with_seams_for_testing({.clock = [] { return testing::unix_time(kNow); }});
    engine_->with_alert_sender([this](const Alert& a) { alerts_.push_back(a.title); });
    engine_->with_mail_sign_in(provider_->config());
    engine_->with_mail_sign_in(provider_->google_config());
  }
  void TearDown() override {
    EXPECT_EQ(fake_.problems, std::vector<std::string>{});
    // The hook captures this fixture, which is destroyed after the test while the provider lives
    // on.
    provider_->on_api = nullptr;
  }

  // Stores a mail account with the refresh token "rt-1" and returns its id. `auth` selects the
  // service, "google" or "microsoft"; no calendar is connected yet.
  std::int64_t add(const std::string& auth) {
    return testing::stored_account(*engine_, *secrets_, "ann@example.test", auth,
                                   auth == "google" ? "imap.gmail.com" : "outlook.office365.com", 993, "rt-1").id;
  }
  // A refused command is recorded as a failure with its error text, but the test runs on with a
  // null Json.
  Json must(std::string_view name, const Json& args) {
    auto r = engine_->call(name, Json(args));
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().to_json_text());
    return r ? *r : Json();
  }
  // An unexpected success returns "(answered)", so comparing the result with the wanted message
  // fails visibly.
  std::string refusal(std::string_view name, const Json& args) {
    auto r = engine_->call(name, Json(args));
    return r ? "(answered)" : r.error().message();
  }
  // The connected calendar of the list (there is one besides the local calendar).
  Json connected() {
    // Read afresh through the command on each call, so it shows the state after the latest sync.
    // With no connected calendar it returns an empty object.
    const Json list = must("calendar_list", Json::object());
    for (const Json& c : list["calendars"])
      if (c["kind"] != "local") return c;
    return Json::object();
  }
  // One entry per row, not per distinct uid: the occurrences of a repeating event share a uid and
  // show up several times. A failing query gives an empty list.
  std::vector<std::string> uids() {
    std::vector<std::string> out;
    auto conn = engine_->store().db();
    auto st = conn->prepare("SELECT uid FROM events ORDER BY uid");
    auto rows = st->all([](db::Row& r) { return r.text(0); });
    if (rows) out = *rows;
    return out;
  }
  // Meant for a uid with a single row. Comparing the id before and after a sync tells an updated
  // row from one deleted and inserted again.
  std::int64_t row_of(const std::string& uid) {
    return sql_value<std::int64_t>(engine_->store(), "SELECT id FROM events WHERE uid = ?1", uid);
  }
  // Filters the provider's record down to what changes the calendar, so listings made by a connect
  // or sync do not shift the indexes.
  std::vector<ApiRequest> writes() {
    std::vector<ApiRequest> out;
    for (const ApiRequest& r : provider_->api_requests())
      if (r.method != "GET") out.push_back(r);
    return out;
  }

  FakeCalendar fake_;
  std::shared_ptr<testing::MemorySecretStore> secrets_;
  std::unique_ptr<Engine> engine_;
  std::vector<std::string> alerts_;
};

TEST_F(JsonCalendarsTest, MicrosoftConnectsOnceAndSyncsEveryPageWithACalendarToken) {
  // Sits on the second page beside a live event, so its absence from the rows shows it was skipped
  // and not merely never fetched.
  Json cancelled = graph_item("m3", "0400-c", "2026-05-03T10:00:00");
  cancelled["isCancelled"] = true;
  fake_.graph_pages = {Json::array({graph_item("m1", "0400-a", "2026-05-02T09:30:00")}),
                       Json::array({graph_item("m2", "0400-b", "2026-05-03T09:30:00"), cancelled})};
  const std::int64_t account = add("microsoft");
  must("calendar_connect", Json{{"account_id", account}});
  const Json c = connected();
  EXPECT_EQ(c["kind"], "microsoft");
  EXPECT_EQ(c["name"], "ann@example.test");
  EXPECT_EQ(c["hue"], 205);
  EXPECT_TRUE(c.value("problem", Json()).is_null()) << c.dump();
  EXPECT_EQ(uids(), (std::vector<std::string>{"0400-a", "0400-b"}));
  // The account is a mail account, yet the last token asked for must carry the calendar scope.
  EXPECT_EQ(provider_->token_forms().back().at("scope"), "https://graph.microsoft.com/Calendars.ReadWrite");
  EXPECT_EQ(provider_->api_requests().size(), 2U) << "one token read per pass, two pages";

  // Connecting again must change nothing: still two calendars, the local one and this one, with
  // the same fields as before. Nothing is left to connect because the sole account already is.
  must("calendar_connect", Json{{"account_id", account}});
  EXPECT_EQ(must("calendar_list", Json::object())["calendars"].size(), 2U);
  EXPECT_EQ(connected(), c);
  EXPECT_EQ(must("calendar_list", Json::object())["can_connect"], Json::array());
}

TEST_F(JsonCalendarsTest, TheRefreshTokenIsStoredOnlyWhenItChangesAndARefusalAsksToSignInAgain) {
  fake_.graph_pages = {Json::array()};
  const std::int64_t account = add("microsoft");
  const std::string name = secrets::account_secret(account);
  provider_->on_refresh = [](const Form&) {
    return Answer{200, provider_->token_body("ann@example.test", R"("refresh_token":"rt-1")")};
  };
  // Counted after the account is stored, so that what `add` wrote is not part of the comparison.
  int writes = secrets_->writes;
  must("calendar_connect", Json{{"account_id", account}});
  EXPECT_EQ(secrets_->writes, writes) << "the same refresh token is not written again";

  provider_->on_refresh = [](const Form&) {
    return Answer{200, provider_->token_body("ann@example.test", R"("refresh_token":"rt-2")")};
  };
  must("calendar_sync", Json::object());
  EXPECT_EQ(secrets_->items[name], "rt-2");

  // Clearing the record first makes the emptiness check below speak for this sync alone: with no
  // access token, the calendar service is not contacted.
  provider_->on_refresh = [](const Form&) { return Answer{400, R"({"error":"invalid_grant"})"}; };
  provider_->clear_api_requests();
  must("calendar_sync", Json::object());
  EXPECT_EQ(connected()["problem"], "ann@example.test needs you to sign in again.");
  EXPECT_TRUE(provider_->api_requests().empty());
}

TEST_F(JsonCalendarsTest, AGoogleListingFailingPartWayKeepsWhatCameAndRemovesNothing) {
  Json instances = Json::array();
  for (int week = 0; week < 3; ++week) {
    // Offsets 9, 177 and 345 hours put the occurrences on 2, 9 and 16 May at 09:00. They share one
    // uid, so the uid alone cannot identify a row; their ids and original start times tell them
    // apart.
    Json item = timed("w_" + std::to_string(week), "weekly@google.com", 24 * 7 * week + 9);
    item["recurringEventId"] = "w";
    item["originalStartTime"] = item["start"];
    instances.push_back(item);
  }
  fake_.google_pages = {Json::array({timed("g1", "one@google.com", 9), timed("g2", "two@google.com", 30)}), instances,
                        Json::array({timed("g3", "three@google.com", 50)})};
  const std::int64_t account = add("google");
  must("calendar_connect", Json{{"account_id", account}});
  EXPECT_EQ(connected()["hue"], 145);
  EXPECT_EQ(connected()["kind"], "google");
  // Two single events, three occurrences and one more event from the last page: 2 + 3 + 1 = 6.
  ASSERT_EQ(uids().size(), 6U);
  const Json week = must("calendar_events", Json{{"from", kNow}, {"to", kNow + 30 * 86'400}});
  int weekly_seen = 0;
  for (const Json& o : week) weekly_seen += o["title"].get<std::string>().starts_with("w_");
  EXPECT_EQ(weekly_seen, 3) << "each occurrence of a weekly meeting is its own row";

  // The first page now lists the second event as cancelled; the third page fails.
  fake_.google_pages[0][1]["status"] = "cancelled";
  // Pages 0 and 1 still arrive, so the pass has seen the cancellation when it fails. The cancelled
  // event's row must nevertheless stay until a pass reaches the end.
  fake_.page_answer[2] = Answer{500, "<html>busy</html>"};
  must("calendar_sync", Json::object());
  EXPECT_EQ(uids().size(), 6U) << "nothing removed before the last page";
  EXPECT_EQ(connected()["problem"], "The calendar answered with error 500.");

  fake_.page_answer.clear();
  must("calendar_sync", Json::object());
  EXPECT_TRUE(connected().value("problem", Json()).is_null());
  // The first complete pass applies the cancellation: 6 - 1 = 5, with the three weekly rows
  // untouched.
  EXPECT_EQ(uids().size(), 5U);
  for (const std::string& uid : uids()) EXPECT_NE(uid, "two@google.com");

  struct Knob {
    Answer answer;
    std::string problem;
  };
  // Each answer replaces the first page, so the pass fails before any event arrives. An empty
  // listing and a failed one must not be confused, or the five rows would be removed.
  const Knob knobs[] = {
      {{200, R"({"items":{}})"}, "The calendar gave an unexpected answer."},
      {{200, "<html>hello</html>"}, "The calendar gave an unexpected answer."},
      {{200, "  \n"}, "The calendar gave an unexpected answer."},  // null has no items
      {{403, "{}"}, "ann@example.test needs you to sign in again."},
      {{302, ""}, "The calendar answered with error 302."},
  };
  for (const Knob& k : knobs) {
    fake_.page_answer[0] = k.answer;
    must("calendar_sync", Json::object());
    EXPECT_EQ(connected()["problem"], k.problem) << k.answer.body;
    EXPECT_EQ(uids().size(), 5U);
  }
}

TEST_F(JsonCalendarsTest, AnEventCreatedOnGoogleKeepsItsRowThroughTheNextSync) {
  fake_.google_pages = {Json::array()};
  const std::int64_t account = add("google");
  must("calendar_connect", Json{{"account_id", account}});
  const std::int64_t cal = connected()["id"];
  // Five minutes after the fixed clock, near enough for the reminder to be due at the first tick.
  const std::int64_t starts = kNow + 300;
  const std::int64_t id = must("calendar_save", Json{{"event", {{"calendar_id", cal}, {"title", "Plan"}, {"location", ""},
                                                                {"notes", ""}, {"starts", starts}, {"ends", starts + 3600},
                                                                {"all_day", false}}}})["id"];
  ASSERT_EQ(writes().size(), 1U);
  EXPECT_EQ(writes()[0].method, "POST");
  EXPECT_EQ(writes()[0].path, kEvents);
  EXPECT_EQ(Json::parse(writes()[0].body)["start"]["dateTime"], "2026-05-01T00:05:00Z");
  // The uid and the href come from the service's answer to the POST, not from the client, which
  // lets the next listing find this row.
  EXPECT_EQ(sql_value<std::string>(engine_->store(), "SELECT uid || ' ' || href FROM events WHERE id = ?1", id),
            "new1@google.com new1");

  must("due_tick", Json{{"quiet_now", false}});
  EXPECT_EQ(alerts_, std::vector<std::string>{"Plan"});
  // The same event as the service would list it, with the times moved from 2 May to those saved.
  // Its etag is "new1" in quotes while the write answered "e1", so the row has to be matched by
  // something other than the etag.
  Json listed = timed("new1", "new1@google.com", 0);
  listed["summary"] = "Plan";
  listed["start"]["dateTime"] = "2026-05-01T00:05:00Z";
  listed["end"]["dateTime"] = "2026-05-01T01:05:00Z";
  fake_.google_pages = {Json::array({listed})};
  must("calendar_sync", Json::object());
  EXPECT_EQ(row_of("new1@google.com"), id);
  must("due_tick", Json{{"quiet_now", false}});
  // The reminder already given must survive the sync. A replaced row would have a new id, and the
  // clock has not moved, so the event is still due.
  EXPECT_EQ(alerts_.size(), 1U) << "no second reminder";
}

TEST_F(JsonCalendarsTest, GraphWritesThroughToTheEncodedIdAndADeleteRefusedKeepsTheRow) {
  // An id holding both a slash and a question mark, which would change the path's meaning if put
  // into the address as it is.
  fake_.graph_pages = {Json::array({graph_item("a/b?c", "0400-odd", "2026-05-02T09:30:00")})};
  const std::int64_t account = add("microsoft");
  must("calendar_connect", Json{{"account_id", account}});
  const std::int64_t cal = connected()["id"];

  // The start is `kNow` + 464,400 seconds, which is 5 days and 9 hours: Wednesday 6 May 2026,
  // 09:00 UTC. The weekday in the recurrence sent to Graph has to follow from that.
  const Json event{{"calendar_id", cal}, {"title", "Weekly"}, {"location", "Room"}, {"notes", "n"},
                   {"starts", 1'778'058'000}, {"ends", 1'778'061'600}, {"all_day", false}, {"repeat", "weekly"}};
  const std::int64_t made = must("calendar_save", Json{{"event", event}})["id"];
  EXPECT_EQ(sql_value<std::string>(engine_->store(), "SELECT uid || ' ' || href FROM events WHERE id = ?1", made),
            "0400-new1 new1");
  ASSERT_EQ(writes().size(), 1U);
  EXPECT_EQ(writes()[0].path, "/v1.0/me/events");
  const Json sent = Json::parse(writes()[0].body);
  EXPECT_EQ(sent["start"], (Json{{"dateTime", "2026-05-06T09:00:00"}, {"timeZone", "UTC"}}));
  EXPECT_EQ(sent["recurrence"]["pattern"]["daysOfWeek"], Json::array({"wednesday"}));

  const std::int64_t odd = row_of("0400-odd");
  Json change = event;
  // Carrying an id turns the save into a change of that row, sent as PATCH instead of POST.
  change["id"] = odd;
  change.erase("repeat");
  change["title"] = "Moved";
  must("calendar_save", Json{{"event", change}});
  ASSERT_EQ(writes().size(), 2U);
  EXPECT_EQ(writes()[1].method, "PATCH");
  EXPECT_EQ(writes()[1].path, "/v1.0/me/events/a%2Fb%3Fc");
  EXPECT_EQ(row_of("0400-odd"), odd);

  // The service is asked first and the row goes only once it agrees; even a 404 counts as a
  // refusal here.
  fake_.write_answer = Answer{404, R"({"error":{"code":"ErrorItemNotFound"}})"};
  EXPECT_EQ(refusal("calendar_delete", Json{{"id", odd}}), "The calendar answered with error 404.");
  EXPECT_EQ(writes().back().method, "DELETE");
  EXPECT_EQ(row_of("0400-odd"), odd);
  fake_.write_answer.reset();
  must("calendar_delete", Json{{"id", odd}});
  EXPECT_EQ(uids(), std::vector<std::string>{"0400-new1"});

  // A write whose answer names no id leaves nothing stored.
  fake_.write_answer = Answer{201, "{}"};
  Json fresh = event;
  fresh.erase("repeat");
  EXPECT_EQ(refusal("calendar_save", Json{{"event", fresh}}), "The calendar gave an unexpected answer.");
  EXPECT_EQ(uids().size(), 1U);
}

TEST_F(JsonCalendarsTest, ANextLinkElsewhereEndsThePassAndGetsNoToken) {
  // A second provider with its own address and its own record, which would show any request that
  // strayed to it.
  FakeProvider elsewhere;
  fake_.graph_pages = {Json::array({graph_item("m1", "0400-a", "2026-05-02T09:30:00")}),
                       Json::array({graph_item("m2", "0400-b", "2026-05-02T10:30:00")})};
  const std::int64_t account = add("microsoft");
  must("calendar_connect", Json{{"account_id", account}});
  ASSERT_EQ(uids().size(), 2U);

  // The first page is now empty, so treating this pass as complete would delete both rows. The
  // link keeps the usual path and token and differs from a good one just in its base address.
  fake_.graph_pages[0] = Json::array();
  fake_.graph_next = elsewhere.base() + std::string(kView) + "?$skiptoken=1";
  must("calendar_sync", Json::object());
  EXPECT_EQ(connected()["problem"], "The calendar gave an unexpected answer.");
  EXPECT_TRUE(elsewhere.api_requests().empty());
  EXPECT_EQ(uids().size(), 2U) << "nothing removed";
}

TEST_F(JsonCalendarsTest, TheJsonRequest) {
  // The account supplies the token and the address named in the sign-in message. The request
  // function is called directly, without a calendar or a sync around it.
  const Account account = ok(store::account(engine_->store(), add("google")));
  struct Case {
    Answer answer;
    // Holds the value wanted on success, where a JSON null is a proper result for an empty or
    // blank body. Without a value the call must fail with `error`. The status is judged before the
    // body: 503 with "not json" reports the 503.
    std::optional<Json> json;
    std::string error;
  };
  const Case cases[] = {
      {{200, R"({"a":1})"}, Json{{"a", 1}}, ""},
      {{204, ""}, Json(nullptr), ""},
      {{200, " \r\n\t"}, Json(nullptr), ""},
      {{200, "<html></html>"}, std::nullopt, "The calendar gave an unexpected answer."},
      {{401, "{}"}, std::nullopt, "ann@example.test needs you to sign in again."},
      {{403, "{}"}, std::nullopt, "ann@example.test needs you to sign in again."},
      {{301, ""}, std::nullopt, "The calendar answered with error 301."},
      {{404, "{}"}, std::nullopt, "The calendar answered with error 404."},
      {{503, "not json"}, std::nullopt, "The calendar answered with error 503."},
  };
  for (const Case& c : cases) {
    provider_->on_api = [&c](const ApiRequest&) { return c.answer; };
    auto got = calendars::calendar_json(engine_->sign_in(), account,
                                        {.method = "GET", .url = provider_->base() + "/calendar/x"});
    if (c.json) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *c.json);
    } else {
      ASSERT_FALSE(got) << c.answer.status;
      EXPECT_EQ(got.error().message(), c.error);
    }
  }

  // An answer slower than the client's limit is a network failure.
  http::ClientOptions quick;
  // The replacement client needs the fake's certificate authority again, or the failure would come
  // from TLS and not from the time limit.
  quick.tls.extra_ca_pem = provider_->ca_pem();
  quick.time_limit = std::chrono::milliseconds(300);
  // This client stays in place for the rest of the test, so the connect further down runs under
  // the same 300 ms limit.
  engine_->sign_in().with_plain_http_for_testing(quick);
  provider_->on_api = [](const ApiRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    return std::optional<Answer>(Answer{200, "{}"});
  };
  auto slow = calendars::calendar_json(engine_->sign_in(), account,
                                       {.method = "GET", .url = provider_->base() + "/calendar/x"});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind(), CoreError::Kind::Network);
  // The fake's answer is still on its way: its hook is replaced only after it is done.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));

  // Through a sync it is the calendar's problem.
  provider_->on_api = [this](const ApiRequest& r) { return fake_.answer(provider_->base(), r); };
  fake_.google_pages = {Json::array()};
  fake_.delay = std::chrono::milliseconds(900);
  // Connecting still succeeds when its first sync times out: the calendar is listed and carries
  // the failure as its problem.
  must("calendar_connect", Json{{"account_id", account.id}});
  const std::string problem = connected().value("problem", "");
  EXPECT_TRUE(problem.starts_with("Could not reach") && problem.find("timed out") != std::string::npos) << problem;
  // Lets the delayed answer finish before TearDown reads `problems` and removes the hook that the
  // answer runs in.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
}

}  // namespace
}  // namespace velmio
