// The narrow finders, the events the AI may read and the brief before a call, over a real
// encrypted store on disk: four accounts (the user's own, a second readable one, one with its AI
// switch off, a team's shared inbox with its switch off), junk, trash and a folder kept from the
// AI, a risky verdict, booking mail whose facts come from the HTML through the body's own save,
// calendar events on the local calendar and on the closed inboxes, and a saved person. No model is
// asked; the clock is pinned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "ask/ask_mail.h"
#include "ask/brief.h"
#include "ask/events.h"
#include "ask/finders.h"
#include "ask/thread_test.h"
#include "base/civil.h"
#include "classify/derived.h"
#include "store/bodies.h"
#include "store/calendar.h"
#include "store/insert.h"
#include "support/golden.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using nlohmann::json;
using testing::flight_html;
using testing::ids_of;
using testing::iso;
using testing::kDay;
using testing::ok;
using testing::sql;
using testing::utc;

constexpr std::int64_t kHour = 3'600;

// A booking block of one kind, as senders write it.
std::string hotel_html(std::string_view name, std::int64_t checkin) {
  return R"(<script type="application/ld+json">{"@type":"LodgingReservation","reservationFor":{"name":")" +
         std::string(name) + R"("},"checkinTime":")" + iso(checkin) + R"("}</script>)";
}

class AskWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Store::open_with_key(dir_ / "mail.db", testing::kKeyA);
    ASSERT_TRUE(opened) << opened.error().message();
    store_.emplace(std::move(*opened));
    me = testing::add_account(store(), "me@home.test");
    prefs(me, {{"aliases", {{{"name", ""}, {"address", "Me.Alias@Home.test"}}}}, {"ai_skip_folders", {"Private"}}});
    inbox = testing::add_folder(store(), me, "INBOX", "inbox");
    sent = testing::add_folder(store(), me, "Sent", "sent");
    junk = testing::add_folder(store(), me, "Junk", "junk");
    trash = testing::add_folder(store(), me, "Trash", "trash");
    kept_away = testing::add_folder(store(), me, "Private", "folder");
    work = testing::add_account(store(), "me@work.test");
    work_inbox = testing::add_folder(store(), work, "INBOX", "inbox");
    off = testing::add_account(store(), "me@off.test");
    prefs(off, {{"ai_allowed", false}});
    off_inbox = testing::add_folder(store(), off, "INBOX", "inbox");
    team = testing::add_account(store(), "desk@team.test");
    prefs(team, {{"team_shared", true}, {"ai_allowed", true}, {"shared_ai_allowed", false}});
    team_inbox = testing::add_folder(store(), team, "INBOX", "inbox");
  }
  void TearDown() override {
    if (store_) testing::expect_invariants(store());
  }

  const Store& store() const { return *store_; }
  void prefs(std::int64_t account, const json& p) {
    sql(store(), "UPDATE accounts SET prefs_json = ?1 WHERE id = ?2", p.dump(), account);
  }

  using Mail = testing::AskMail;
  // Stores the mail (ask_mail.h); answers the message id.
  std::int64_t put(const Mail& m) { return testing::put_ask_mail(store(), m, ++uid_); }
  std::string rfc_id(std::int64_t message) {
    return testing::sql_value<std::string>(store(), "SELECT rfc_id FROM messages WHERE id = ?1", message);
  }
  std::string thread_of(std::int64_t message) {
    return testing::sql_value<std::string>(store(), "SELECT thread_id FROM messages WHERE id = ?1", message);
  }
  void risky(std::int64_t message) {
    sql(store(), "INSERT INTO verdicts SELECT message_key, 90, 2, '[]', 0 FROM messages WHERE id = ?1", message);
  }
  void needs_you(std::int64_t message) {
    sql(store(), "UPDATE messages SET priority = 'needs_you' WHERE id = ?1", message);
  }
  ask::ThreadTest test(std::optional<std::int64_t> scope = std::nullopt) { return ok(ask::thread_test(store(), scope)); }

  std::int64_t event(std::int64_t calendar, std::string title, std::int64_t starts,
                     std::vector<std::string> attendees = {}) {
    return testing::put_ask_event(store(), calendar, std::move(title), starts, std::move(attendees), ++uid_);
  }
  std::int64_t local_calendar() { return ok(store::own_calendar(store())); }

  std::int64_t me = 0, inbox = 0, sent = 0, junk = 0, trash = 0, kept_away = 0;
  std::int64_t work = 0, work_inbox = 0, off = 0, off_inbox = 0, team = 0, team_inbox = 0;

 private:
  testing::TempDir dir_{"velmio-ask"};
  std::optional<Store> store_;
  std::uint32_t uid_ = 0;
};

Plan fact_plan(std::vector<std::string> words, std::vector<std::string> names = {}) {
  Plan p;
  p.kind = question::Kind::Fact;
  p.words = std::move(words);
  p.names = std::move(names);
  return p;
}

// ---- stored facts

TEST(FactRange, TheSixCasesInTheirOrder) {
  const std::int64_t now = utc(2026, 4, 10, 12);
  const question::Zone plus_one = question::Zone::fixed(kHour);
  const auto plan = [](std::optional<std::int64_t> after, std::optional<std::int64_t> before, bool latest,
                       bool upcoming = false) {
    Plan p = fact_plan({});
    p.after = after;
    p.before = before;
    p.latest = latest;
    p.upcoming = upcoming;
    return p;
  };
  // March in a zone an hour east: local midnights, moved to the same local midnights a year on.
  const std::int64_t march = utc(2026, 3, 1) - kHour, april = utc(2026, 4, 1) - 2 * kHour;
  struct Case {
    const char* name;
    Plan plan;
    std::string_view kind;
    ask::FactRange want;
  };
  const Case cases[] = {
      {"a forward range that ended looks a year on", plan(march, april, false), "flight",
       {utc(2027, 3, 1) - kHour, utc(2027, 4, 1) - 2 * kHour, false}},
      {"upcoming makes any kind forward", plan(march, april, false, true), "order",
       {utc(2027, 3, 1) - kHour, utc(2027, 4, 1) - 2 * kHour, false}},
      {"an ended range of a kind that looks back stays", plan(march, april, false), "order", {march, april, false}},
      {"latest keeps the ended range, newest first", plan(march, april, true), "flight", {march, april, true}},
      {"after with latest runs to now", plan(march, std::nullopt, true), "order", {march, now, true}},
      {"after alone, oldest first", plan(march, std::nullopt, false), "flight", {march, std::nullopt, false}},
      {"latest alone up to now", plan(std::nullopt, std::nullopt, true), "flight", {std::nullopt, now, true}},
      {"forward without dates from six hours ago", plan(std::nullopt, std::nullopt, false), "parcel",
       {now - 21'600, std::nullopt, false}},
      {"back-looking without dates, newest first", plan(std::nullopt, std::nullopt, false), "invoice",
       {std::nullopt, std::nullopt, true}},
      {"a coming before bound, oldest first", plan(std::nullopt, now + kDay, false), "flight",
       {std::nullopt, now + kDay, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask::fact_range(c.plan, c.kind, now, plus_one), c.want);
  }
  // 29 February has no day a year on: 365 days later instead; and a time of day is kept.
  EXPECT_EQ(ask::one_year_on(utc(2028, 2, 29, 10), question::Zone{}), utc(2028, 2, 29, 10) + 31'536'000);
  // An hour east, 23:00 UTC on 28 February 2028 is already the local 29th.
  EXPECT_EQ(ask::one_year_on(utc(2028, 2, 28, 23), plus_one), utc(2028, 2, 28, 23) + 31'536'000);
  EXPECT_EQ(ask::one_year_on(utc(2028, 2, 28, 22), plus_one), utc(2029, 2, 28, 22));
  // In a named zone the local clock is kept across a change of offset; a time the clocks skip on
  // that day a year on is read at the offset before the jump.
  const auto berlin = question::Zone::named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  EXPECT_EQ(ask::one_year_on(utc(2026, 7, 1, 8), *berlin), utc(2027, 7, 1, 8));
  EXPECT_EQ(ask::one_year_on(utc(2026, 1, 15, 9), *berlin), utc(2027, 1, 15, 9));
  EXPECT_EQ(ask::one_year_on(utc(2026, 3, 28) + 90 * 60, *berlin), utc(2027, 3, 28) + 90 * 60);
}

TEST_F(AskWorld, FactForAnswersFromTheStoredBookings) {
  const std::int64_t now = utc(2026, 4, 10, 12);
  const std::int64_t gone = put({.folder = inbox, .subject = "Your flight", .html = flight_html("LX", "Rome", now - 7 * kHour)});
  const std::int64_t just_left =
      put({.folder = inbox, .subject = "Your flight", .html = flight_html("LX", "Lisbon Airport", now - 2 * kHour)});
  const std::int64_t porto = put({.folder = inbox, .subject = "Trip", .html = flight_html("LX", "Porto", now + kDay)});
  const std::int64_t suspicious = put({.folder = inbox, .subject = "Trip", .html = flight_html("LX", "Porto", now + kHour)});
  risky(suspicious);
  const std::int64_t elsewhere = put({.folder = work_inbox, .subject = "Trip", .html = flight_html("LX", "Oslo", now)});
  put({.folder = kept_away, .subject = "Trip", .html = flight_html("LX", "Oslo", now - kHour)});
  const std::int64_t hotel = put({.folder = inbox, .subject = "Stay", .html = hotel_html("Hotel Sol", now + kDay)});
  // Last March's flight, and the one of next March that a question about March asked in April means.
  put({.folder = inbox, .subject = "March", .html = flight_html("LX", "Faro", utc(2026, 3, 20))});
  const std::int64_t next_march = put({.folder = inbox, .subject = "March", .html = flight_html("LX", "Faro", utc(2027, 3, 20))});
  (void)gone;
  // The corpus' booking mail: a flight from Zurich on 1 March 2026.
  const std::int64_t zurich = put({.folder = inbox, .subject = "Booking confirmed",
                                   .html = golden::data_text("mail/booking_flight.html")});
  Plan latest = fact_plan({"flight", "zurich"});
  latest.latest = true;

  Plan march = fact_plan({"flight"}, {"my"});
  march.after = utc(2026, 3, 1);
  march.before = utc(2026, 4, 1);
  struct Case {
    const char* name;
    Plan plan;
    std::optional<std::int64_t> scope;
    std::optional<std::int64_t> want;
  };
  const Case cases[] = {
      {"the flight that left two hours ago; the one seven hours ago is out", fact_plan({"flight"}), {}, just_left},
      {"the other words pick the fact", fact_plan({"flight", "porto"}), {}, porto},
      {"only the user's own pronouns pass", fact_plan({"flight"}, {"My", "me"}), {}, just_left},
      {"another name gives nothing", fact_plan({"flight"}, {"Anna"}), {}, std::nullopt},
      {"flights picks its kind", fact_plan({"flights"}), {}, just_left},
      {"check-in picks lodging", fact_plan({"check-in", "hotel"}), {}, hotel},
      {"flying picks none", fact_plan({"flying"}), {}, std::nullopt},
      {"a word found nowhere gives nothing", fact_plan({"flight", "madrid"}), {}, std::nullopt},
      {"a risky message's fact is skipped", fact_plan({"flight", "porto"}), {}, porto},
      {"another account's fact is found without a scope", fact_plan({"flight", "oslo"}), {}, elsewhere},
      {"a scope skips another account's fact", fact_plan({"flight", "oslo"}), me, std::nullopt},
      {"a March that ended looks at next March", march, {}, next_march},
      {"the latest flight from Zurich, up to now", latest, {}, zurich},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = ok(ask::fact_for(store(), c.plan, c.scope, now, question::Zone{}));
    EXPECT_EQ(found ? std::optional(found->message_id) : std::nullopt, c.want);
  }
  Plan not_a_fact = fact_plan({"flight"});
  not_a_fact.kind = question::Kind::List;
  EXPECT_FALSE(ok(ask::fact_for(store(), not_a_fact, {}, now, question::Zone{})));

  // The answer is the stored value object with its kind and place.
  const auto answer = ok(ask::fact_for(store(), fact_plan({"flight", "porto"}), {}, now, question::Zone{}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->fact, (json{{"kind", "flight"}, {"place", "Porto"}, {"flight", "LX 110"}, {"from", ""}, {"to", "Porto"},
                                {"departs", iso(now + kDay)}, {"arrives", nullptr}, {"booking", "B1"}}));
}

// ---- the people around a conversation, typed filters

TEST_F(AskWorld, AroundGivesCompanyDomainsAndPublicAddressesButNeverTheUsersOwn) {
  const std::int64_t first = put({.folder = inbox, .from = "Bob@Acme.test", .to = {"me@home.test"}, .cc = {"carol@gmail.com"}});
  put({.folder = sent, .from = "me@home.test", .to = {"bob@acme.test", "dan@mail.gmail.com"},
       .cc = {"me.alias@home.test", "eve@acme.test", "no-at-sign"}, .date = testing::kT0 + kHour, .thread = rfc_id(first)});
  const std::string thread = thread_of(first);
  const std::vector<std::string> want{"@acme.test", "carol@gmail.com", "@mail.gmail.com"};
  const ask::Around got = ok(ask::around(store(), me, thread));
  EXPECT_EQ(got, (ask::Around{want, thread, std::nullopt, me}));
  // A one-message id stands for its conversation and comes back as given.
  const std::string single = "msg:" + std::to_string(first);
  EXPECT_EQ(ok(ask::around(store(), me, single)), (ask::Around{want, single, std::nullopt, me}));
  EXPECT_FALSE(ask::around(store(), me, "msg:999999"));
}

TEST_F(AskWorld, SearchResultsUnderAScopeKeepToItsAccount) {
  const std::int64_t mine = put({.folder = inbox, .from = "billing@power.test"});
  const std::int64_t older = put({.folder = inbox, .from = "billing@power.test", .date = testing::kT0 - kDay, .thread = ""});
  const std::int64_t theirs = put({.folder = work_inbox, .from = "billing@power.test", .date = testing::kT0 + kHour});
  SearchFilters filters;
  filters.from = {"billing@power.test"};
  const ask::Around scoped = ok(ask::search_results(store(), filters, me));
  EXPECT_EQ(scoped, (ask::Around{{}, "", std::vector<std::int64_t>{mine, older}, 0}));
  EXPECT_EQ(ok(ask::search_results(store(), filters, std::nullopt)).ids, (std::vector<std::int64_t>{theirs, mine, older}));
}

// ---- what waits for the user

TEST_F(AskWorld, WaitingOnMeTakesTheLatestIncomingMessageAndItsTopics) {
  const auto conversation = [&](std::vector<Mail> mails) {
    std::vector<std::int64_t> ids;
    for (Mail& m : mails) {
      if (!ids.empty()) m.thread = rfc_id(ids.front());
      ids.push_back(put(m));
      needs_you(ids.back());
    }
    return ids;
  };
  // The needs-you list holds the last month's mail by the store's own clock.
  const std::int64_t t = std::time(nullptr) - 2 * kDay;
  // The latest incoming message speaks of the budget for Q3; the user's own messages are not it.
  const auto budget = conversation({{.folder = inbox, .subject = "Numbers", .text = "Old news", .date = t},
                                    {.folder = sent, .from = "me@home.test", .to = {"ann@example.com"}, .text = "Soon",
                                     .date = t + 5},
                                    {.folder = inbox, .subject = "Numbers", .text = "The budget for Q3, please", .date = t + 10},
                                    {.folder = inbox, .from = "me@work.test", .text = "budget Q3 forwarded to me",
                                     .date = t + 10}});
  // Only an older incoming message matches: the latest does not.
  const auto stale = conversation({{.folder = inbox, .subject = "Plans", .text = "budget for Q3", .date = t + 30},
                                   {.folder = inbox, .subject = "Plans", .text = "Lunch?", .date = t + 40}});
  // Only the user's own messages.
  conversation({{.folder = inbox, .from = "Me.Alias@home.test", .text = "budget Q3 note to self", .date = t + 50}});
  // Risky, on the team's closed inbox, and on the inbox whose AI is off.
  const auto dodgy = conversation({{.folder = inbox, .text = "budget Q3", .date = t + 60}});
  risky(dodgy.front());
  conversation({{.folder = team_inbox, .to = {"desk@team.test"}, .text = "budget Q3", .date = t + 70}});
  conversation({{.folder = off_inbox, .to = {"me@off.test"}, .text = "budget Q3", .date = t + 80}});
  // Matches the topics only by a word's start ("quarterly" for "quarter").
  const auto prefix = conversation({{.folder = work_inbox, .subject = "Budget", .to = {"me@work.test"}, .text = "quarterly",
                                     .date = t + 90}});

  const std::vector<std::vector<std::string>> topics{{"budget"}, {"q3", "third quarter", "quarter"}};
  const auto found = ok(ask::waiting_on_me(store(), test(), 10, topics));
  EXPECT_EQ(ids_of(found), (std::vector<std::int64_t>{prefix.front(), budget[2]}));
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[1].text, "The budget for Q3, please");
  EXPECT_FALSE(found[1].related);

  // Without topics every conversation waiting on the user counts, newest first.
  EXPECT_EQ(ids_of(ok(ask::waiting_on_me(store(), test(), 10, {}))),
            (std::vector<std::int64_t>{prefix.front(), stale[1], budget[2]}));
  // The limit counts listed conversations first: of the newest six, only one is the scope's.
  EXPECT_EQ(ids_of(ok(ask::waiting_on_me(store(), test(me), 6, {}))), (std::vector<std::int64_t>{stale[1]}));
}

TEST_F(AskWorld, WaitingOnMeWithTopicsLooksAtFiveTimesTheLimit) {
  // 150 conversations waiting on the user, a minute apart: the newest 100 are not about the
  // topic, the 50 older ones are.
  const std::int64_t now = std::time(nullptr) - 3 * kDay;
  std::vector<std::int64_t> about;
  for (int i = 0; i < 150; ++i) {
    const bool on_topic = i < 50;
    const std::int64_t id = put({.folder = inbox, .subject = "Note " + std::to_string(i),
                                 .text = on_topic ? "the invoice" : "nothing much", .date = now + i * 60});
    needs_you(id);
    if (on_topic) about.push_back(id);
  }
  const std::vector<std::vector<std::string>> topics{{"invoice"}};
  EXPECT_TRUE(ok(ask::waiting_on_me(store(), test(), 20, topics)).empty());
  // Forty of the fifty on the topic, newest first.
  const std::vector<std::int64_t> newest_forty(about.rbegin(), about.rbegin() + 40);
  EXPECT_EQ(ids_of(ok(ask::waiting_on_me(store(), test(), 40, topics))), newest_forty);
  EXPECT_EQ(ok(ask::waiting_on_me(store(), test(), 20, {})).size(), 20u);
}

// ---- the newest of each conversation

TEST_F(AskWorld, NewestOfEachTakesTwoOfTheFirstSixAndTheUsersOwnForOne) {
  std::vector<ask::Passage> found;
  std::vector<std::vector<std::int64_t>> conversations;
  for (int c = 0; c < 8; ++c) {
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 3; ++i) {
      ids.push_back(put({.folder = inbox, .subject = "Talk " + std::to_string(c), .text = "text " + std::to_string(i),
                         .date = testing::kT0 + c * kDay + i * kHour, .thread = ids.empty() ? "" : rfc_id(ids.front())}));
    }
    conversations.push_back(ids);
    ask::Passage p;
    p.id = ids.front();
    p.account_id = me;
    p.thread_id = thread_of(ids.front());
    found.push_back(p);
    found.push_back(p);  // a conversation found twice counts once
  }
  ask::Passage related = found.back(), an_event;
  related.related = true;
  an_event.id = -3;
  found.insert(found.begin(), {related, an_event});
  std::vector<std::int64_t> want;
  for (int c = 0; c < 6; ++c) want.insert(want.end(), {conversations[c][2], conversations[c][1]});
  const std::vector<std::string> words{"text"};
  EXPECT_EQ(ids_of(ok(ask::newest_of_each(store(), found, words))), want);

  // One conversation: the newest two, then the user's own newest when it is older.
  const std::int64_t t = testing::kT0 + 20 * kDay;
  const std::int64_t start = put({.folder = inbox, .date = t});
  const auto reply = [&](Mail m) {
    m.thread = rfc_id(start);
    return put(m);
  };
  const std::int64_t mine = reply({.folder = sent, .from = "me@home.test", .to = {"ann@example.com"}, .date = t + 1});
  const std::int64_t third = reply({.folder = inbox, .date = t + 2});
  const std::int64_t fourth = reply({.folder = inbox, .date = t + 3});
  ask::Passage one;
  one.id = start;
  one.account_id = me;
  one.thread_id = thread_of(start);
  EXPECT_EQ(ids_of(ok(ask::newest_of_each(store(), std::vector{one}, {}))), (std::vector<std::int64_t>{fourth, third, mine}));
  // The user's own message as the newest is taken once.
  const std::int64_t last = reply({.folder = sent, .from = "me@home.test", .to = {"ann@example.com"}, .date = t + 4});
  EXPECT_EQ(ids_of(ok(ask::newest_of_each(store(), std::vector{one}, {}))), (std::vector<std::int64_t>{last, fourth}));

  // A conversation the AI may not read is left out without an error.
  const std::int64_t closed = put({.folder = off_inbox, .to = {"me@off.test"}});
  ask::Passage refused;
  refused.id = closed;
  refused.account_id = off;
  refused.thread_id = thread_of(closed);
  EXPECT_TRUE(ok(ask::newest_of_each(store(), std::vector{refused}, {})).empty());
}

// ---- events the AI may read, and the brief

TEST_F(AskWorld, EventsOfInboxesClosedToTheAiStayOut) {
  const std::int64_t now = testing::kT0;
  const std::int64_t open = event(local_calendar(), "Open", now + kHour);
  const std::int64_t invited_off = event(local_calendar(), "From the closed inbox", now + 2 * kHour);
  ASSERT_TRUE(store::set_event_inbox(store(), invited_off, off));
  const std::int64_t team_calendar = ok(store::add_calendar(store(), team, "caldav", "https://dav.test/t/", "Team", 10));
  const std::int64_t on_team = event(team_calendar, "Team", now + 3 * kHour);
  const std::int64_t work_calendar = ok(store::add_calendar(store(), work, "caldav", "https://dav.test/w/", "Work", 10));
  const std::int64_t on_work = event(work_calendar, "Work", now + 4 * kHour);

  EXPECT_EQ(ok(ask::events_ai_may_not_read(store())), (std::set<std::int64_t>{invited_off, on_team}));
  std::vector<std::int64_t> shown;
  for (const json& e : ok(ask::events_ai_may_read(store(), now, now + kDay))) shown.push_back(e.at("event_id").get<std::int64_t>());
  EXPECT_EQ(shown, (std::vector<std::int64_t>{open, on_work}));
  EXPECT_FALSE(ask::events_ai_may_read(store(), now, now));

  EXPECT_FALSE(ok(ask::event_for_ai(store(), on_team, question::Zone{})));
  EXPECT_FALSE(ok(ask::event_for_ai(store(), 999'999, question::Zone{})));
  const auto material = ok(ask::event_for_ai(store(), open, question::Zone{}));
  ASSERT_TRUE(material);
  EXPECT_EQ(material->source.at("id"), -open);
  EXPECT_TRUE(material->material.starts_with("<event id=\"" + std::to_string(-open) + "\">\nTitle: Open\n"));
}

class Brief : public AskWorld {
 protected:
  const std::int64_t now = testing::kT0 + 30 * kDay;

  Plan meeting_with(std::vector<std::string> words, std::vector<std::vector<std::string>> topics = {}) {
    Plan p;
    p.kind = question::Kind::CatchUp;
    p.words = std::move(words);
    p.topics = std::move(topics);
    return p;
  }
  std::optional<ask::Found> brief(const Plan& plan) {
    return ok(ask::brief_before_a_call(store(), plan, test(), now, question::Zone{}));
  }
  std::int64_t from(const std::string& who, std::int64_t ago, std::int64_t folder = 0) {
    return put({.folder = folder ? folder : inbox, .from = who, .text = "from " + who, .date = now - ago});
  }
  std::int64_t to(const std::vector<std::string>& whom, std::int64_t ago) {
    return put({.folder = sent, .from = "me@home.test", .to = whom, .text = "to them", .date = now - ago});
  }
};

TEST_F(Brief, TheMeetingWithAnnaGivesTheEventThenTheirLatestMail) {
  const std::string anna = "anna@acme.test";
  // The closed inboxes' meetings come sooner and match as well; a meeting of another title first.
  const std::int64_t hidden = event(local_calendar(), "Budget with Anna Park (closed)", now + kHour, {anna});
  ASSERT_TRUE(store::set_event_inbox(store(), hidden, off));
  const std::int64_t team_calendar = ok(store::add_calendar(store(), team, "caldav", "https://dav.test/t/", "Team", 10));
  event(team_calendar, "Anna standup", now + kHour);
  event(local_calendar(), "Standup", now + 2 * kHour, {"zed@acme.test"});
  const std::int64_t budget = event(local_calendar(), "Budget with Anna Park", now + kDay, {"ME@home.test", "Anna@Acme.test"});

  const std::vector<std::int64_t> received{from(anna, 5 * kHour), from(anna, 4 * kHour), from(anna, 3 * kHour)};
  from(anna, 10 * kHour);  // older than the newest three
  risky(from(anna, kHour));
  from(anna, kHour, junk);
  from(anna, kHour, kept_away);
  to({anna}, 9 * kHour);
  const std::int64_t sent_last = to({anna}, 8 * kHour);

  const Plan plan = meeting_with({"prepare", "meeting", "anna"}, {{"meeting", "call"}, {"Anna"}});
  const auto got = brief(plan);
  ASSERT_TRUE(got);
  EXPECT_EQ(ids_of(got->passages), (std::vector<std::int64_t>{-budget, received[2], received[1], received[0], sent_last}));
  EXPECT_EQ(got->total, 5u);
  EXPECT_EQ(got->passages[0].subject, "Budget with Anna Park");
  EXPECT_EQ(got->passages[4].text, "to them");

  // The words come from the plan when it has no topics, call words removed.
  EXPECT_EQ(ask::brief_words(meeting_with({"meeting", "call", "Ánna"})), std::vector<std::string>{"anna"});
  EXPECT_EQ(ask::brief_words(plan), std::vector<std::string>{"anna"});
  // A question whose only topic is the meeting takes the first event to come.
  const auto first = brief(meeting_with({"meeting"}, {{"meeting"}}));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->passages.front().subject, "Standup");
  // No event's title holds the word: nothing, and the general search answers.
  EXPECT_FALSE(brief(meeting_with({"call", "boris"})));
}

TEST_F(Brief, OnlyTheNextSevenDaysCount) {
  event(local_calendar(), "Review with Anna", now + 604'800);
  event(local_calendar(), "Review, earlier", now - 2 * kHour);
  EXPECT_FALSE(brief(meeting_with({"review"})));
  const std::int64_t soon = event(local_calendar(), "Review with Anna", now + 604'799);
  const auto got = brief(meeting_with({"review"}));
  ASSERT_TRUE(got);
  EXPECT_EQ(ids_of(got->passages), std::vector<std::int64_t>{-soon});
}

TEST_F(Brief, AMeetingOfTheUserAloneResolvesTheNamesOfItsTitle) {
  sql(store(), "INSERT INTO people (uid, name, emails_json, updated_at) VALUES ('p1', 'Anna Park', '[\"anna@acme.test\"]', 1)");
  const std::int64_t from_anna = from("anna@acme.test", kHour);
  const std::int64_t sync = event(local_calendar(), "Sync with Anna Park", now + kHour, {"me@home.test"});
  const auto got = brief(meeting_with({"sync"}));
  ASSERT_TRUE(got);
  // "Anna" and "Park" both name her: her message comes once.
  EXPECT_EQ(ids_of(got->passages), (std::vector<std::int64_t>{-sync, from_anna}));

  const std::int64_t weekly = event(local_calendar(), "Weekly sync: the call", now + 2 * kHour, {"me@home.test"});
  const auto alone = brief(meeting_with({"weekly"}));
  ASSERT_TRUE(alone);
  EXPECT_EQ(ids_of(alone->passages), std::vector<std::int64_t>{-weekly});
}

TEST_F(Brief, FiveAttendeesAreSearchedAndAMessageComesOnce) {
  std::vector<std::string> six;
  for (int i = 1; i <= 6; ++i) six.push_back("p" + std::to_string(i) + "@acme.test");
  // One message sent to the first two is the newest sent to either.
  const std::int64_t both = to({six[0], six[1]}, kHour);
  std::vector<std::int64_t> received;
  for (int i = 0; i < 6; ++i) received.push_back(from(six[i], 2 * kHour + i));
  // An attendee without an address, or with an empty one, is no one to search for.
  std::vector<std::string> attendees = six;
  attendees.insert(attendees.begin() + 2, "");
  const std::int64_t planning = event(local_calendar(), "Planning", now + kHour, attendees);
  const auto got = brief(meeting_with({"planning"}));
  ASSERT_TRUE(got);
  EXPECT_EQ(ids_of(got->passages), (std::vector<std::int64_t>{-planning, received[0], both, received[1], received[2],
                                                               received[3], received[4]}));
  EXPECT_EQ(got->total, got->passages.size());
}

}  // namespace
}  // namespace velmio
