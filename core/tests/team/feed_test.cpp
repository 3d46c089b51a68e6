// The team change feed, team notes and shared templates between teammates: three engines on
// their own encrypted stores, signed in as three people to one fake account server on loopback
// whose /team/changes pages and long-polls (page size and hold set per test), with an alert hook
// that records what each person would see.
#include "team/feed.h"

#include <gtest/gtest.h>

#include <functional>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "classify/alerts.h"
#include "identity/account_server.h"
#include "services/team_presence.h"
#include "store/accounts.h"
#include "store/team.h"
#include "team/commands.h"
#include "support/fake_account_server.h"
#include "support/store_fixture.h"
#include "team/inboxes.h"
#include "team/keys.h"
#include "team/records.h"
#include "team/team_vault.h"
#include "team/teammates.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using team::Changes;
using testing::CloudReply;
using testing::expect_cloud;
using testing::FakeAccountServer;
using testing::ok;
using testing::Person;

// The wording a refused save shows, checked in TemplatesSavedStaleAndDeletedBetweenTeammates. The
// error keeps the server's code, team_stale, but not its text. A refused delete carries "A
// teammate changed this template first." instead, so the two messages must not be merged.
const std::string kStale = "A teammate just changed this template. Check their version and try again.";
// An id in the form the program accepts as its own: 32 lower-case hexadecimal digits. The id tests
// build near misses from the same digits, one digit too long or in upper case, and expect both to
// be refused.
const std::string kHex32 = "0123456789abcdef0123456789abcdef";

// One person's computer with the alerts it raised.
struct Member {
  // The alert sender captures this, so a Member has to stay at one address for as long as its
  // engine runs. The mutex member already rules out copying and moving. The lock is needed because
  // a poll may run on another thread, as it does in
  // ThreeTeamsWaitAtOnceAndTheFirstAnswerEndsTheOthers.
  Member(FakeAccountServer& fake, const std::string& address) : email(address), person(fake, address) {
    id = fake.user_id(address);
    person.engine->with_alert_sender([this](const Alert& a) {
      std::lock_guard lock(mutex);
      alerts.push_back(a);
    });
  }
  // Hands over the alerts raised so far and empties the list, so each check sees only what came
  // after the previous one. Title and body are enough to compare, and the order of arrival is
  // kept.
  std::vector<std::pair<std::string, std::string>> taken_alerts() {
    std::lock_guard lock(mutex);
    std::vector<std::pair<std::string, std::string>> out;
    for (const Alert& a : alerts) out.emplace_back(a.title, a.body);
    alerts.clear();
    return out;
  }
  // Runs the real team_poll command and returns its {active, changed} object. The default asks
  // without waiting, so an ordinary catch-up does not sit out the server's hold. Tests that expect
  // the poll to fail use person.call instead.
  Json poll(bool wait = false) { return person.done("team_poll", {{"wait", wait}}); }
  // A raw team request, as a teammate's own computer would send it for work not built here.
  Json send(const std::string& method, const std::string& path, std::int64_t team, const Json& body) {
    return ok(identity::cloud_send_for_team<Json>(person.s(), method, path, team, &body));
  }
  team::TeamKey key(std::int64_t team) { return ok(team::require_team_key(person.s(), team)); }

  std::string email;
  Person person;
  std::int64_t id = 0;
  std::mutex mutex;
  std::vector<Alert> alerts;
};

class Feed : public ::testing::Test {
 protected:
  // A wait with nothing new lasts as long as the server holds it, so 300 ms keeps such polls
  // short. Tests that need a longer hold set their own before they poll.
  Feed() { fake.set_changes_hold(300ms); }
  // gtest calls this before the fixture's members are destroyed, so the server's record of the
  // requests is still there to be checked after every test body.
  void TearDown() override { testing::expect_clean_wire(fake); }

  // A team of `owner` that each of `others` joined, every one caught up on its feed.
  std::int64_t team_of(Member& owner, std::vector<Member*> others, const std::string& name = "Support") {
    const std::int64_t team = testing::create_team(owner.person, name);
    // Each joiner gets a fresh invite code, because the server refuses a code that was already
    // used.
    for (Member* m : others) m->person.done("team_join", {{"code", testing::invite_code(owner.person, team)}});
    // The polls come after the last join and not inside the loop above. Someone who polled earlier
    // would hold a member list that the next join makes outdated, and their next poll would then
    // fetch GET /teams and upset the request counts in the tests.
    for (Member* m : others) m->poll();
    owner.poll();
    return team;
  }
  // The change-feed requests since the log was cleared: "after revision wait".
  std::vector<std::string> feed_asks() const {
    // Keeps only the query, so "/team/changes?after=7&revision=0&wait=true" becomes
    // "after=7&revision=0&wait=true". The order is that of the server's log, which lets a test
    // compare a whole sequence of pages at once.
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      if (r.path.rfind("/team/changes?", 0) == 0) out.push_back(r.path.substr(std::string("/team/changes?").size()));
    }
    return out;
  }
  int count(const std::string& method, const std::string& prefix) const {
    // Counts by method and by the start of the path. The prefix "/teams" does not match
    // "/team/changes" or "/team/vault", so refreshes of the team list are counted apart from feed
    // and vault requests.
    int n = 0;
    for (const auto& r : fake.requests()) n += r.method == method && r.path.rfind(prefix, 0) == 0;
    return n;
  }
  // Assigns a conversation through the server, which refuses the change when `expected` is not the
  // present assignee. The default of null means "nobody has it yet", so the tests use a new thread
  // key for each assignment. One assignment moves the team's seq on by one, which the page
  // arithmetic below relies on. The key goes into the path as it is, so it must need no encoding.
  void assign(Member& by, std::int64_t team, const std::string& thread_key, std::optional<std::int64_t> to,
              std::optional<std::int64_t> expected = std::nullopt) {
    by.send("POST", "/team/threads/" + thread_key + "/assign", team,
            {{"assignee", to ? Json(*to) : Json(nullptr)}, {"expected", expected ? Json(*expected) : Json(nullptr)}});
  }

  // Declared before the members because C++ destroys fields in reverse order: the three engines go
  // first, and the server they talk to outlives them.
  FakeAccountServer fake;
  Member ann{fake, "ann@example.org"};
  Member bo{fake, "bo@example.org"};
  Member cy{fake, "cy@example.org"};
};

// ---------------------------------------------------------------- paging

TEST_F(Feed, PagesFollowAtOnceWithoutWaitingAndStopAfterTwenty) {
  const std::int64_t team = team_of(ann, {&bo});
  // The joins have already moved the seq, so the test counts from wherever Bo's store stands now
  // and not from zero.
  const std::int64_t start = ok(store::team_seq(bo.person.store(), team));
  fake.set_changes_page(2);
  // Five changes at two to a page make pages of 2, 2 and 1. The requests therefore start after
  // start, start + 2 and start + 4, and the store ends at start + 5.
  for (int i = 0; i < 5; ++i) assign(ann, team, "k" + std::to_string(i), ann.id);
  fake.clear_log();
  EXPECT_EQ(bo.poll(true), (Json{{"active", true}, {"changed", true}}));
  const std::string rev = "&revision=0";
  // Only the first request carries the caller's wait. The ones that follow fetch pages already
  // known to exist, and the short third page ends the loop. The revision stays 0 because nobody
  // posts presence in this test.
  EXPECT_EQ(feed_asks(), (std::vector<std::string>{"after=" + std::to_string(start) + rev + "&wait=true",
                                                   "after=" + std::to_string(start + 2) + rev + "&wait=false",
                                                   "after=" + std::to_string(start + 4) + rev + "&wait=false"}));
  EXPECT_EQ(ok(store::team_seq(bo.person.store(), team)), start + 5);

  // 21 pages waiting: 20 in this call, the last in the next.
  fake.set_changes_page(1);
  // The seq now goes from start + 5 to start + 26, one change to a page. Twenty pages bring Bo to
  // start + 25 and leave exactly one behind.
  for (int i = 0; i < 21; ++i) assign(ann, team, "m" + std::to_string(i), ann.id);
  fake.clear_log();
  EXPECT_EQ(bo.poll(), (Json{{"active", true}, {"changed", true}}));
  // The limit keeps one call from running on while a long backlog is fetched. Nothing is lost by
  // stopping, since the next call asks from the stored seq.
  EXPECT_EQ(feed_asks().size(), 20u);
  EXPECT_EQ(ok(store::team_seq(bo.person.store(), team)), start + 25);
  fake.clear_log();
  bo.poll();
  EXPECT_EQ(feed_asks(), (std::vector<std::string>{"after=" + std::to_string(start + 25) + rev + "&wait=false"}));
  EXPECT_EQ(ok(store::team_seq(bo.person.store(), team)), start + 26);
}

TEST_F(Feed, APageCutShortByTheStoreIsFetchedAgainAndItsStoredItemsSkipped) {
  const std::int64_t team = team_of(ann, {&bo});
  const std::int64_t start = ok(store::team_seq(bo.person.store(), team));
  // Ann gives the conversation to Bo, which would normally alert him. Without that, the empty
  // alert lists checked below would prove nothing.
  assign(ann, team, "k", bo.id);
  ann.person.done("team_save_template", {{"name", "Refund"}, {"body", "On its way."}});
  // The trigger makes the store refuse the template, which is the second item of the page, after
  // the conversation has already been written.
  testing::sql(bo.person.store(), "CREATE TRIGGER no_room BEFORE INSERT ON team_templates "
                                  "BEGIN SELECT RAISE(ABORT, 'no room'); END");
  EXPECT_FALSE(bo.person.call("team_poll"));
  // The seq moves only once the whole page is stored. Had it moved here, the next poll would ask
  // from beyond the template and Bo would never get it.
  EXPECT_EQ(ok(store::team_seq(bo.person.store(), team)), start);
  // The conversation row from the failed page is in the store, so the items of a page are not
  // undone together. That is why the second try has to recognise what it already holds.
  const auto kept = ok(store::team_thread(bo.person.store(), "k"));
  ASSERT_TRUE(kept);
  EXPECT_TRUE(bo.taken_alerts().empty());  // nothing told of a page not kept whole

  testing::sql(bo.person.store(), "DROP TRIGGER no_room");
  fake.clear_log();
  // The poll still reports a change, because the template is new to this store even though the
  // conversation beside it is skipped.
  EXPECT_EQ(bo.poll(), (Json{{"active", true}, {"changed", true}}));
  EXPECT_EQ(feed_asks(), (std::vector<std::string>{"after=" + std::to_string(start) + "&revision=0&wait=false"}));
  EXPECT_EQ(ok(store::team_thread(bo.person.store(), "k")), kept);
  EXPECT_EQ(ok(store::team_templates(bo.person.store(), team)).size(), 1u);
  EXPECT_EQ(ok(store::team_seq(bo.person.store(), team)), start + 2);
  // The conversation state was kept by the first try, so the second skips it, alert and all.
  EXPECT_TRUE(bo.taken_alerts().empty());
}

// ---------------------------------------------------------------- waiting

TEST_F(Feed, OneTeamWaitsOnOneRequest) {
  team_of(ann, {&bo});
  fake.clear_log();
  // With nothing new, the server holds the request for the 300 ms and then sends an empty page.
  // That counts as no change, and no second request follows it.
  EXPECT_EQ(bo.poll(true), (Json{{"active", true}, {"changed", false}}));
  ASSERT_EQ(feed_asks().size(), 1u);
  EXPECT_NE(feed_asks()[0].find("&wait=true"), std::string::npos);
}

TEST_F(Feed, ThreeTeamsWaitAtOnceAndTheFirstAnswerEndsTheOthers) {
  // The hold is set well above the 5 s limits used below, so finishing within them shows that a
  // change ended the wait and not the server's own timeout.
  fake.set_changes_hold(10s);
  const std::int64_t one = team_of(ann, {&bo}, "One");
  const std::int64_t two = team_of(ann, {&bo}, "Two");
  const std::int64_t three = team_of(ann, {&bo}, "Three");
  (void)one;
  (void)three;
  fake.clear_log();
  const auto started = std::chrono::steady_clock::now();
  // The poll blocks until a team changes, so it runs on its own thread while this one plays the
  // teammate. If an assertion below ends the test early, the destructor of a future from
  // std::async still waits for the poll to finish, so it cannot outlive the members it uses.
  auto answer = std::async(std::launch::async, [&] { return bo.person.call("team_poll", {{"wait", true}}); });
  // Once all three wait at the server, a teammate changes the second team.
  while (feed_asks().size() < 3 && std::chrono::steady_clock::now() - started < 5s) std::this_thread::sleep_for(5ms);
  // The change must come only now. Made before all three requests were waiting, it could end the
  // poll early and leave fewer than two requests to abandon.
  ASSERT_EQ(feed_asks().size(), 3u);
  assign(ann, two, "k", ann.id);
  auto r = answer.get();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, (Json{{"active", true}, {"changed", true}}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // not held to the fake's 10 s
  // The server may notice the closed connections a little after the poll has returned, so the
  // count is given up to 5 s to reach two before it is checked.
  for (auto t0 = std::chrono::steady_clock::now(); fake.changes_abandoned() < 2 && std::chrono::steady_clock::now() - t0 < 5s;)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(fake.changes_abandoned(), 2);
  // The answer that won was also applied: Bo's seq for the second team matches the server's.
  EXPECT_EQ(ok(store::team_seq(bo.person.store(), two)), fake.team(two)->seq);
}

TEST_F(Feed, TwoTeamsWithoutWaitArePolledOneAfterTheOther) {
  team_of(ann, {&bo}, "One");
  team_of(ann, {&bo}, "Two");
  fake.clear_log();
  bo.poll();
  const auto asks = feed_asks();
  ASSERT_EQ(asks.size(), 2u);
  // Neither request asks to be held. Otherwise a quiet first team would delay the answer about the
  // second.
  for (const auto& ask : asks) EXPECT_NE(ask.find("&wait=false"), std::string::npos);
}

// ---------------------------------------------------------------- what a page leads to

TEST_F(Feed, NotInTeamRemovesTheTeam) {
  const std::int64_t team = team_of(ann, {&bo});
  ann.person.done("team_remove_member", {{"team_id", team}, {"id", bo.id}});
  // Bo learns of the removal from his own poll, since nothing else tells his computer. It counts
  // as a change, and active turns false because he has no other team.
  EXPECT_EQ(bo.poll(), (Json{{"active", false}, {"changed", true}}));
  EXPECT_EQ(ok(store::team_info(bo.person.store(), team)), std::nullopt);
  EXPECT_TRUE(bo.person.keys().empty());
  // With the team's row and key both gone, there is nothing to ask about, so the second poll sends
  // no request and reports no change.
  fake.clear_log();
  EXPECT_EQ(bo.poll(), (Json{{"active", false}, {"changed", false}}));
  EXPECT_TRUE(feed_asks().empty());
}

TEST_F(Feed, APageOfAnotherTeamOrAMovedMemberListRefreshes) {
  const std::int64_t team = team_of(ann, {&bo});
  // The server now answers with a page that names a different team. Bo's engine takes that as
  // being out of step and fetches the team list once.
  fake.set_changes_fault(testing::ChangesFault::OfAnotherTeam);
  fake.clear_log();
  EXPECT_EQ(bo.poll(), (Json{{"active", true}, {"changed", true}}));
  EXPECT_EQ(count("GET", "/teams"), 1);
  fake.set_changes_fault(testing::ChangesFault::None);

  // Cy's join raises the version of the member list. Bo's page then carries a version that differs
  // from his stored one, which leads to one GET /teams and a list of three members.
  cy.person.done("team_join", {{"code", testing::invite_code(ann.person, team)}});
  fake.clear_log();
  EXPECT_EQ(bo.poll(), (Json{{"active", true}, {"changed", true}}));
  EXPECT_EQ(count("GET", "/teams"), 1);
  EXPECT_EQ(ok(store::team_members(bo.person.store(), team)).size(), 3u);
  fake.clear_log();
  bo.poll();
  EXPECT_EQ(count("GET", "/teams"), 0);  // in step again
}

TEST_F(Feed, AVaultVersionAboveTheOneSeenAppliesTheVault) {
  const std::int64_t team = team_of(ann, {&bo});
  // The change raises the team's vault version to 1, above what Bo has seen. His next page reports
  // it, his engine fetches the vault once, and the version is stored as seen, so the poll after
  // that leaves the vault alone.
  ASSERT_TRUE(team::change_team_vault(ann.person.s(), team, team::VaultChange{"nothing", std::nullopt}));
  fake.clear_log();
  bo.poll();
  EXPECT_EQ(count("GET", "/team/vault"), 1);
  EXPECT_EQ(ok(store::team_vault_seen(bo.person.store(), team)), 1);
  fake.clear_log();
  bo.poll();
  EXPECT_EQ(count("GET", "/team/vault"), 0);
}

// ---------------------------------------------------------------- alerts

TEST_F(Feed, AlertsOnlyForWhatATeammateDidToMe) {
  // The team is put together by hand because team_of polls for every member, and this test needs
  // Bo's first fetch to be still ahead of him.
  const std::int64_t team = testing::create_team(ann.person);
  bo.person.done("team_join", {{"code", testing::invite_code(ann.person, team)}});
  // Account ids belong to each person's own store, so the same shared address needs one id for
  // Ann's commands and another for Bo's.
  const std::int64_t anns_inbox = ann.person.shared_inbox("support@example.org", team);
  const std::int64_t bos_inbox = bo.person.shared_inbox("support@example.org", team);
  // History before Bo's first fetch never alerts, however much of it is for Bo.
  assign(ann, team, "old", bo.id);
  bo.poll();
  EXPECT_TRUE(bo.taken_alerts().empty());

  const std::string me_text = ann.email + " gave you a conversation";
  // One thing that happens in the team, and the alerts Bo should see for it after his next poll.
  struct Step {
    std::string what;
    std::function<void()> act;
    std::vector<std::pair<std::string, std::string>> alerts;
  };
  // The steps run in order against the same team, with a new thread key for each assignment. They
  // pair cases that differ in one point: who did it, or whom it was for.
  const std::vector<Step> steps{
      {"own assignment", [&] { assign(bo, team, "k1", bo.id); }, {}},
      {"a teammate hands it over", [&] { assign(ann, team, "k2", bo.id); }, {{"Assigned to you", me_text}}},
      {"handed to someone else", [&] { assign(ann, team, "k3", ann.id); }, {}},
      {"a mention of me in a new note",
       [&] {
         // The spaces around the text are there on purpose. The alert shows the note as it was
         // stored, trimmed to "Can you take this?".
         ann.person.done("team_comment",
                         {{"account_id", anns_inbox}, {"thread_id", "t1"}, {"text", " Can you take this? "}, {"mentions", {bo.id}}});
       },
       {{ann.email + " mentioned you", "Can you take this?"}}},
      {"my own note mentioning me",
       [&] {
         // Bo is both author and mentioned here. What someone does on their own computer comes
         // back to them through the feed and must not alert them.
         bo.person.done("team_comment",
                        {{"account_id", bos_inbox}, {"thread_id", "t1"}, {"text", "noted"}, {"mentions", {bo.id}}});
       },
       {}},
  };
  // Each step is polled and its alerts are taken before the next one starts, so an alert can be
  // traced to the step that caused it.
  for (const Step& step : steps) {
    step.act();
    bo.poll();
    EXPECT_EQ(bo.taken_alerts(), step.alerts) << step.what;
  }

  // The same thread state again (same seq), and an older one: nothing changes, nothing alerts.
  const auto k2 = ok(store::team_thread(bo.person.store(), "k2"));
  ASSERT_TRUE(k2);
  Changes again{team, ok(store::team_seq(bo.person.store(), team)), false, 0, 0, 0, {}, {}, {}, {}};
  // The page repeats the presence revision Bo already holds, so presence cannot be what makes
  // apply_changes report a change.
  again.revision = bo.person.s().team_presence.revision(team);
  // This row says that nobody has k2, while the store says Bo does. Its seq equals the stored one,
  // so it must be passed over. The last check, that Bo is still the assignee, would fail if it
  // were applied.
  again.threads.push_back({0, "k2", std::nullopt, ann.id, "open", 0, 0, std::nullopt, 0, std::nullopt, k2->seq});
  EXPECT_FALSE(ok(team::apply_changes(bo.person.s(), bo.key(team), bo.id, false, again)));
  // Now the row hands k2 to Bo from Ann, which would alert if it counted as new. The unchanged seq
  // is the only thing holding it back.
  again.threads[0].assignee = bo.id;
  EXPECT_FALSE(ok(team::apply_changes(bo.person.s(), bo.key(team), bo.id, false, again)));
  EXPECT_TRUE(bo.taken_alerts().empty());
  EXPECT_EQ(ok(store::team_thread(bo.person.store(), "k2"))->assignee, bo.id);
}

TEST_F(Feed, AnUnknownAssignerIsATeammateAndNoneIsAConversation) {
  const std::int64_t team = team_of(ann, {&bo});
  // A page built by hand. Its seq of 1000 is far above what this short test reaches on the server,
  // so the rows in it count as new.
  Changes page{team, 1000, false, 0, 0, 0, {}, {}, {}, {}};
  // Nobody in the team has the id 999, so the alert can name no address and says "A teammate". The
  // next row has no assigner at all, and its alert speaks only of a conversation. The alerts come
  // in page order.
  page.threads.push_back({0, "a", bo.id, 999, "open", 0, 0, std::nullopt, 0, std::nullopt, 1000});
  page.threads.push_back({0, "b", bo.id, std::nullopt, "open", 0, 0, std::nullopt, 0, std::nullopt, 1000});
  EXPECT_TRUE(ok(team::apply_changes(bo.person.s(), bo.key(team), bo.id, false, page)));
  EXPECT_EQ(bo.taken_alerts(), (std::vector<std::pair<std::string, std::string>>{
                                   {"Assigned to you", "A teammate gave you a conversation"},
                                   {"Assigned to you", "A conversation"}}));
}

// ---------------------------------------------------------------- presence

TEST_F(Feed, PresenceFollowsTheRevisionAndLeavesWithTheTeam) {
  const std::int64_t team = team_of(ann, {&bo});
  const auto s = bo.person.s();
  // The page carries the stored member list version and no threads, notes or templates, so a
  // reported change can come only from presence.
  const auto page = [&](std::int64_t revision, const std::string& thread) {
    Changes c{team, 0, false, revision, ok(store::team_members_version(bo.person.store(), team)), 0, {}, {}, {}, {}};
    c.presence.push_back({thread, ann.id, "viewing"});
    return c;
  };
  struct Case {
    std::int64_t revision;
    std::string thread;
    bool changed;
    std::string held;
  };
  // The cases build on one another. From no revision, 5 is taken; 3 is below it and ignored; 5
  // again replaces the rows but is not reported; 6 is taken and reported. Reordering them changes
  // the expected results.
  for (const Case& c : std::vector<Case>{{5, "a", true, "a"},   // moved
                                         {3, "b", false, "a"},  // older: ignored
                                         {5, "c", false, "c"},  // same: rows replaced, no change
                                         {6, "d", true, "d"}}) {
    EXPECT_EQ(ok(team::apply_changes(s, bo.key(team), bo.id, false, page(c.revision, c.thread))), c.changed) << c.revision;
    // One row each time shows that a page replaces the team's presence and does not add to it. The
    // stored row lists the kind before the person, the other way round from the page's row.
    ASSERT_EQ(s.team_presence.rows(team).size(), 1u);
    EXPECT_EQ(s.team_presence.rows(team)[0], (PresenceRow{c.held, "viewing", ann.id}));
  }
  // Clearing the team also sets its revision back to 0. If the old one stayed, pages with lower
  // revisions would be ignored after joining the team again.
  ASSERT_TRUE(team::clear_team_here(s, team));
  EXPECT_EQ(s.team_presence.revision(team), 0);
  EXPECT_TRUE(s.team_presence.rows(team).empty());
}

// ---------------------------------------------------------------- notes

TEST_F(Feed, NotesAreTrimmedSealedAndSentOnceMoreAfterADroppedLine) {
  const std::int64_t team = team_of(ann, {&bo});
  const std::int64_t inbox = ann.person.shared_inbox("support@example.org", team);
  bo.person.shared_inbox("support@example.org", team);
  // Works out the same key the engine will use, from the team key, the account and the thread id,
  // so that the fake can be told beforehand how to answer on that path.
  const std::string thread_key = team::thread_key_for(ann.key(team), ok(store::account(ann.person.store(), inbox)), "t1");
  const std::string path = "/team/threads/" + thread_key + "/comments";

  fake.clear_log();
  // Text that is blank after trimming is refused on the computer itself, before any request goes
  // out.
  auto blank = ann.person.call("team_comment", {{"account_id", inbox}, {"thread_id", "t1"}, {"text", " \n\t "}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "Write something first.");
  EXPECT_TRUE(fake.requests().empty());

  // The connection drops on the first attempt, so the writer cannot tell whether the note arrived.
  // The command still succeeds, because it sends the note a second time.
  fake.script("POST", path, {CloudReply::dropped()});
  const Json made = ann.person.done("team_comment", {{"account_id", inbox}, {"thread_id", "t1"}, {"text", "  Call them back \n"}});
  const std::string id = made.value("id", "");
  EXPECT_TRUE(team::own_id(id)) << id;
  std::vector<std::string> bodies;
  for (const auto& r : fake.requests())
    if (r.method == "POST" && r.path == path) bodies.push_back(r.body);
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0], bodies[1]);  // the same id and sealed text
  const auto sent = Json::parse(bodies[1]);
  EXPECT_EQ(sent["id"], id);
  EXPECT_EQ(ok(team::open_record<team::CommentBody>(ann.key(team).key.reveal(), sent["blob"].get<std::string>())),
            (team::CommentBody{"Call them back", {}}));
  // Two requests were logged but one note exists. The repeated id is what lets the server treat
  // the second request as the same note.
  EXPECT_EQ(fake.team(team)->comments.size(), 1u);
  // The writer's computer has it at once; a teammate's on its next fetch.
  EXPECT_EQ(ok(store::team_comments_on(ann.person.store(), thread_key)).size(), 1u);
  bo.poll();
  const auto on_bo = ok(store::team_comments_on(bo.person.store(), thread_key));
  ASSERT_EQ(on_bo.size(), 1u);
  EXPECT_EQ(on_bo[0].text, "Call them back");
  EXPECT_EQ(on_bo[0].author, ann.id);

  // Deleted: kept without text, gone from the list everywhere.
  ann.person.done("team_delete_comment", {{"id", id}});
  bo.poll();
  EXPECT_TRUE(ok(store::team_comments_on(bo.person.store(), thread_key)).empty());
  // The row and its seq stay after the text is gone, so the store still knows how far it has
  // followed this note.
  EXPECT_TRUE(ok(store::team_comment_seq(bo.person.store(), id)).has_value());
}

TEST_F(Feed, IdsOutsideTheProgramsOwnFormNeverReachAPathOrTheStore) {
  const std::int64_t team = team_of(ann, {&bo});
  fake.clear_log();
  // Each id breaks the form in one way: path characters, percent signs, 33 digits, upper-case
  // digits. All three commands that take an id must refuse it before it becomes part of a request
  // path, so the twelve calls leave the log empty.
  for (const std::string& id : {std::string("../../team"), std::string("%2e%2e"), kHex32 + "0",
                                std::string("0123456789ABCDEF0123456789ABCDEF")}) {
    auto deleted = ann.person.call("team_delete_comment", {{"id", id}});
    ASSERT_FALSE(deleted) << id;
    EXPECT_EQ(deleted.error().message(), "Bad request.");
    auto saved = ann.person.call("team_save_template", {{"id", id}, {"name", "n"}, {"body", "b"}});
    ASSERT_FALSE(saved) << id;
    EXPECT_EQ(saved.error().message(), "Bad request.");
    auto dropped = ann.person.call("team_delete_template", {{"id", id}, {"expected_version", 1}});
    ASSERT_FALSE(dropped) << id;
    EXPECT_EQ(dropped.error().message(), "Bad request.");
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(fake.team(team).has_value());

  // A teammate's feed item with such an id is skipped; one beside it in the page is stored.
  const auto key = bo.key(team);
  const std::string sealed = ok(team::seal_record(key.key.reveal(), team::CommentBody{"hi", {}}, CoreError::invalid("x")));
  // The page carries the stored member list version, so the result reflects its items and not a
  // moved team.
  Changes page{team, 1000, false, 0, ok(store::team_members_version(bo.person.store(), team)), 0, {}, {}, {}, {}};
  page.comments.push_back({"../../team", "k", ann.id, sealed, 1, 999});
  page.comments.push_back({kHex32, "k", ann.id, sealed, 1, 1000});
  page.templates.push_back({"../x", std::nullopt, 1, 1000});
  // The page is still accepted and counts as a change because of the one valid note. Refusing the
  // whole page would leave the feed stuck in front of it.
  EXPECT_TRUE(ok(team::apply_changes(bo.person.s(), key, bo.id, false, page)));
  EXPECT_EQ(ok(store::team_comment_seq(bo.person.store(), "../../team")), std::nullopt);
  EXPECT_EQ(ok(store::team_comment_seq(bo.person.store(), kHex32)), 1000);
  EXPECT_EQ(ok(store::team_template_seq(bo.person.store(), team, "../x")), std::nullopt);
}

TEST_F(Feed, BodiesThatDoNotOpenAreStoredAsDeleted) {
  const std::int64_t team = team_of(ann, {&bo});
  const auto key = bo.key(team);
  // Properly sealed, but under a key that is not this team's, so it is well formed and still does
  // not open. The template added below as "not sealed" covers text that was not sealed at all.
  const std::string foreign = ok(team::seal_record(std::string(64, 'a'), team::CommentBody{"x", {}}, CoreError::invalid("x")));
  const std::string good = ok(team::seal_record(key.key.reveal(), team::TemplateBody{"Hello", "Hi {name}"}, CoreError::invalid("x")));
  const std::string first = "11111111111111111111111111111111";
  Changes page{team, 1000, false, 0, ok(store::team_members_version(bo.person.store(), team)), 0, {}, {}, {}, {}};
  page.comments.push_back({kHex32, "k", ann.id, foreign, 1, 1000});
  page.templates.push_back({first, good, 1, 999});
  page.templates.push_back({kHex32, "not sealed", 1, 1000});
  EXPECT_TRUE(ok(team::apply_changes(bo.person.s(), key, bo.id, false, page)));
  EXPECT_TRUE(ok(store::team_comments_on(bo.person.store(), "k")).empty());
  // The unreadable note keeps its seq of 1000 without showing any text. The readable template in
  // the same page is stored as usual, so one bad body does not cost the others.
  EXPECT_EQ(ok(store::team_comment_seq(bo.person.store(), kHex32)), 1000);
  const auto listed = ok(store::team_templates(bo.person.store(), team));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Hello");
}

// ---------------------------------------------------------------- templates

TEST_F(Feed, TemplatesSavedStaleAndDeletedBetweenTeammates) {
  const std::int64_t team = team_of(ann, {&bo});
  // The name is trimmed, but the body is kept exactly as typed, since its spacing and line ends
  // are part of the message.
  const Json saved = ann.person.done("team_save_template", {{"name", "  Thanks  "}, {"body", "  Thank you!\n"}});
  EXPECT_EQ(saved, (Json{{"version", 1}}));
  auto list = ann.person.done("team_templates");
  ASSERT_EQ(list.size(), 1u);
  // The save returns only the version, so the id made on this computer has to be read from the
  // list.
  const std::string id = list[0]["id"];
  EXPECT_TRUE(team::own_id(id));
  EXPECT_EQ(list[0], (Json{{"team_id", team}, {"id", id}, {"name", "Thanks"}, {"body", "  Thank you!\n"}, {"version", 1}}));

  auto blank = ann.person.call("team_save_template", {{"name", "  "}, {"body", "x"}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "Give the template a name.");

  // Bo edits the version he saw while Ann saves first: refused, and Bo then sees Ann's.
  bo.poll();
  // Ann's save moves the template from version 1 to 2, while Bo's store still says 1. His save
  // below names version 1 and is refused.
  ann.person.done("team_save_template", {{"id", id}, {"name", "Thanks!"}, {"body", "Ann's"}, {"expected_version", 1}});
  expect_cloud(bo.person.call("team_save_template", {{"id", id}, {"name", "Mine"}, {"body", "Bo's"}, {"expected_version", 1}}),
               "team_stale", kStale);
  // Bo has not polled since the refusal and still sees version 2. The refused save itself fetches
  // the feed, so the advice to check the teammate's version can be followed at once.
  list = bo.person.done("team_templates", {{"team_id", team}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Thanks!");
  EXPECT_EQ(list[0]["version"], 2);

  fake.clear_log();
  // A delete is sent as a new version without a body, so version 2 becomes 3. Teammates then
  // receive it through the feed like an edit.
  EXPECT_EQ(bo.person.done("team_delete_template", {{"id", id}, {"expected_version", 2}}), (Json{{"version", 3}}));
  std::vector<std::string> puts;
  for (const auto& r : fake.requests())
    if (r.method == "PUT") puts.push_back(r.body);
  EXPECT_EQ(puts, (std::vector<std::string>{R"({"blob":null,"expected_version":2})"}));
  EXPECT_EQ(bo.person.done("team_templates"), Json::array());
  ann.poll();
  EXPECT_EQ(ann.person.done("team_templates"), Json::array());
  // A delete of an outdated version is the server's refusal, unchanged.
  expect_cloud(bo.person.call("team_delete_template", {{"id", id}, {"expected_version", 1}}), "team_stale",
               "A teammate changed this template first.");
}

TEST_F(Feed, TemplatesOfEveryTeamAreListedByNameIgnoringCase) {
  const std::int64_t one = team_of(ann, {}, "One");
  const std::int64_t two = team_of(ann, {}, "Two");
  // The names mix cases so that a plain byte comparison would fail: it gives "Alpha", "Gamma",
  // "beta", because capitals sort before small letters.
  ann.person.done("team_save_template", {{"team_id", one}, {"name", "beta"}, {"body", "1"}});
  ann.person.done("team_save_template", {{"team_id", two}, {"name", "Alpha"}, {"body", "2"}});
  ann.person.done("team_save_template", {{"team_id", one}, {"name", "Gamma"}, {"body", "3"}});
  std::vector<std::string> names;
  // Without a team_id the list covers both teams, sorted together by name and not team by team.
  for (const auto& t : ann.person.done("team_templates")) names.push_back(t["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Gamma"}));
  EXPECT_EQ(ann.person.done("team_templates", {{"team_id", two}}).size(), 1u);
}

// ---------------------------------------------------------------- before any team

TEST_F(Feed, NothingIsAskedWithoutAKeyOrBeforeReady) {
  // Bo is signed in but belongs to no team. Even a poll that asks to wait returns at once, with
  // nothing sent.
  EXPECT_EQ(bo.poll(true), (Json{{"active", false}, {"changed", false}}));
  EXPECT_TRUE(fake.requests().empty());
  testing::create_team(cy.person);
  // A key held, the computer no longer in step with the account.
  ASSERT_TRUE(store::save_identity(cy.person.store(), cy.email, 1, cy.email, "pending"));
  fake.clear_log();
  EXPECT_EQ(cy.poll(true), (Json{{"active", false}, {"changed", false}}));
  EXPECT_TRUE(fake.requests().empty());
}

TEST(TeamFeedRecords, ReadAsTheCommandsExpect) {
  struct Case {
    Json args;
    bool reads;
  };
  // An empty object and an empty array both read, with wait left at its default. A value that is
  // present must be a real boolean: text, a number and null are refused, not converted.
  for (const Case& c : std::vector<Case>{{Json::object(), true},
                                         {Json::array(), true},
                                         {{{"wait", true}}, true},
                                         {{{"wait", "true"}}, false},
                                         {{{"wait", 1}}, false},
                                         {{{"wait", nullptr}}, false}})
    EXPECT_EQ(rd::from_value<TeamPoll>(c.args).has_value(), c.reads) << c.args.dump();
  EXPECT_EQ(rd::from_value<TeamPoll>(Json{{"wait", true}})->wait, true);
  EXPECT_EQ(rd::from_value<TeamCommentArg>(Json{{"account_id", 1}, {"thread_id", "t"}, {"text", "hi"}})->mentions,
            std::vector<std::int64_t>{});
  // One mention of the wrong type refuses the whole record, so a note is not sent with some of its
  // mentions missing. Leaving mentions out gives an empty list, but null is not the same as
  // leaving it out.
  EXPECT_FALSE(rd::from_value<TeamCommentArg>(Json{{"account_id", 1}, {"thread_id", "t"}, {"text", "hi"}, {"mentions", {2, "3"}}}));
  EXPECT_FALSE(rd::from_value<TeamCommentArg>(Json{{"account_id", 1}, {"thread_id", "t"}, {"text", "hi"}, {"mentions", nullptr}}));
  const auto tpl = rd::from_value<TeamTemplateArg>(Json{{"name", "n"}, {"body", "b"}});
  ASSERT_TRUE(tpl);
  EXPECT_EQ(tpl->id, std::nullopt);
  // A template with no id and an expected version of 0 is how a new one is described. For the id,
  // unlike for mentions, null and absent mean the same.
  EXPECT_EQ(tpl->expected_version, 0);
  EXPECT_TRUE(rd::from_value<TeamTemplateArg>(Json{{"id", nullptr}, {"name", "n"}, {"body", "b"}, {"expected_version", 3}}));
  EXPECT_FALSE(rd::from_value<TeamTemplateArg>(Json{{"id", 7}, {"name", "n"}, {"body", "b"}}));
  // A delete must say which version it means to remove, so expected_version has no default here.
  EXPECT_FALSE(rd::from_value<TeamTemplateDelete>(Json{{"id", "x"}}));
}

}  // namespace
}  // namespace velmio
