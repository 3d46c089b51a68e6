// The IDLE watch ("mail_wait", "mail_wait_stop") through Engine::call against a real Dovecot on
// 127.0.0.1. The accounts go through the fixture's recording relay, so the tests can tell whether
// a round really entered IDLE before they change the inbox from a second session.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "engine/engine.h"
#include "engine/seams.h"
#include "imap/connection.h"
#include "secrets/secrets.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/store.h"
#include "support/dovecot_fixture.h"
#include "support/dovecot_suite.h"
#include "support/imap_account.h"
#include "support/memory_secret_store.h"
#include "sync/watch.h"
#include "team/inboxes.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using testing::Dovecot;
using testing::DovecotConfig;
using testing::MemorySecretStore;


std::string message(int n) {
  return "From: sender" + std::to_string(n) + "@example.test\r\nTo: me@example.test\r\nSubject: message " +
         std::to_string(n) + "\r\nMessage-ID: <w" + std::to_string(n) + "@example.test>\r\n\r\nBody " +
         std::to_string(n) + ".\r\n";
}

// Lines a client sent whose command (after the tag) is exactly `command`.
std::size_t sent(const Dovecot& server, std::string_view command) {
  auto lines = server.client_lines();
  return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    auto sp = l.find(' ');
    return sp != std::string::npos && std::string_view(l).substr(sp + 1) == command;
  }));
}

// Polls until `done` holds (true) or 10 s pass (false).
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

Json pair(bool supported, bool changed) { return Json{{"supported", supported}, {"changed", changed}}; }

// One account on a server, with its own engine and store.
struct Watcher {
  Dovecot& server;
  std::string user;
  std::string password;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::unique_ptr<Engine> engine;
  Account account;
  std::int64_t inbox_id = 0;

  Watcher(Dovecot& s, std::string u, std::string pw, std::chrono::milliseconds round,
          std::vector<store::ServerFolder> folders = {{"INBOX", "Inbox", "inbox"}})
      : server(s), user(std::move(u)), password(std::move(pw)) {
    auto store = Store::open_in_memory();
    EXPECT_TRUE(store) << store.error().message();
    engine = std::make_unique<Engine>(std::move(*store), secrets);
    engine->with_watch_round_for_testing(round);
    const Account at = server.recorded_account(user);
    auto a = store::insert_account(engine->store(), at.email, "Me", at.imap_host, at.imap_port, Security::Plain, user);
    EXPECT_TRUE(a) << a.error().message();
    account = *a;
    secrets->items[secrets::account_secret(account.id)] = password;
    auto stored = store::replace_folders(engine->store(), account.id, folders);
    EXPECT_TRUE(stored) << stored.error().message();
    for (const auto& f : *stored)
      if (f.role == "inbox") inbox_id = f.id;
  }

  Json id() const { return Json{{"account_id", account.id}}; }
  Result<Json> wait() { return engine->call("mail_wait", id()); }
  std::future<Result<Json>> wait_async() {
    return std::async(std::launch::async, [this] { return wait(); });
  }
  Result<Json> stop() { return engine->call("mail_wait_stop", id()); }
  bool watching() const { return engine->services().watches.is_watching(account.id); }

  // A second session, straight to the server, that changes the inbox.
  ImapConnection direct() const {
    auto c = testing::connect_as(server.account(user, false), password, false);
    EXPECT_TRUE(c) << c.error().message();
    return std::move(*c);
  }
  void append(int n) const {
    auto c = direct();
    EXPECT_TRUE(c.append("Saving a copy", "INBOX", message(n)));
    std::move(c).logout();
  }
  std::uint32_t server_uid_next() const {
    auto c = direct();
    auto status = c.open_folder("INBOX");
    EXPECT_TRUE(status && status->uid_next);
    std::move(c).logout();
    return status && status->uid_next ? *status->uid_next : 0;
  }
};

bool answers_within(std::future<Result<Json>>& f, std::chrono::seconds limit) {
  return f.wait_for(limit) == std::future_status::ready;
}

class EngineWatchTest : public testing::DovecotSuite<EngineWatchTest> {
 public:
  static constexpr int kUsers = 9;
  static constexpr const char* kUserPrefix = "w";

 protected:
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    server_->clear_client_lines();
  }

  // A watcher for a user no other test touches.
  static std::unique_ptr<Watcher> watcher(std::chrono::milliseconds round,
                                          std::vector<store::ServerFolder> folders = {{"INBOX", "Inbox", "inbox"}}) {
    auto [user, password] = next_user();
    return std::make_unique<Watcher>(*server_, user, password, round, std::move(folders));
  }

};

// What the last sync noted of the inbox decides whether the round answers at once or waits.
TEST_F(EngineWatchTest, StoredNextUidAnswersAtOnceUnlessTheInboxHasAProblem) {
  auto w = watcher(300ms);
  w->append(1);
  const std::uint32_t now_next = w->server_uid_next();
  struct Case {
    const char* name;
    std::optional<std::uint32_t> stored_next;
    bool problem;
    bool changed;
    bool idles;
  };
  const Case cases[] = {
      {"behind the server", now_next - 1, false, true, false},
      {"behind the server but the inbox has a problem", now_next - 1, true, false, true},
      {"the same as the server", now_next, false, false, true},
      {"never synced", std::nullopt, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store::save_folder_server_state(w->engine->store(), w->inbox_id, std::nullopt, c.stored_next, 1));
    ASSERT_TRUE(
        store::note_folder_problem(w->engine->store(), w->inbox_id,
                                   c.problem ? std::optional<std::string>("the last sync failed") : std::nullopt));
    server_->clear_client_lines();
    auto r = w->wait();
    ASSERT_TRUE(r) << r.error().message();
    // Without news the round runs to its (shortened) end and answers no change.
    EXPECT_EQ(*r, pair(true, c.changed));
    EXPECT_EQ(sent(*server_, "IDLE"), c.idles ? 1u : 0u);
    EXPECT_FALSE(w->watching());
  }
}

TEST_F(EngineWatchTest, AnotherSessionsAppendEndsTheRoundAsChanged) {
  auto w = watcher(20s);
  auto waiting = w->wait_async();
  ASSERT_TRUE(eventually([&] { return sent(*server_, "IDLE") == 1; }));
  w->append(1);
  ASSERT_TRUE(answers_within(waiting, 10s));
  auto r = waiting.get();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, pair(true, true));
  EXPECT_EQ(sent(*server_, "LOGOUT"), 1u) << "the round leaves IDLE and signs out";
  EXPECT_FALSE(w->watching());
}

TEST_F(EngineWatchTest, StopEndsTheRoundPromptlyAndLeavesNoWatch) {
  auto w = watcher(30s);
  // Stopped while idling, and stopped as soon as the watch exists (the stop is kept until the
  // round starts waiting).
  for (bool after_idle : {true, false}) {
    SCOPED_TRACE(after_idle ? "while idling" : "before idling");
    server_->clear_client_lines();
    auto waiting = w->wait_async();
    if (after_idle) ASSERT_TRUE(eventually([&] { return sent(*server_, "IDLE") == 1; }));
    else ASSERT_TRUE(eventually([&] { return w->watching(); }));
    auto stopped = w->stop();
    ASSERT_TRUE(stopped) << stopped.error().message();
    EXPECT_EQ(*stopped, Json::parse(R"({"stopped": true})"));
    EXPECT_FALSE(w->watching());
    ASSERT_TRUE(answers_within(waiting, 5s));
    auto r = waiting.get();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, pair(true, false));
    EXPECT_FALSE(w->watching());
  }
  // Nothing to stop: still an answer.
  EXPECT_EQ(*w->stop(), Json::parse(R"({"stopped": true})"));
}

// A team's shared inbox that leaves this computer with its team takes its watch with it, so no
// round goes on filing mail for an account that is gone.
TEST_F(EngineWatchTest, ClearingATeamEndsItsSharedInboxesWatch) {
  auto w = watcher(30s);
  Account shared = w->account;
  shared.prefs.team_shared = true;
  shared.prefs.team_id = 4;
  ASSERT_TRUE(store::save_account(w->engine->store(), shared));
  auto waiting = w->wait_async();
  ASSERT_TRUE(eventually([&] { return sent(*server_, "IDLE") >= 1 && w->watching(); }));
  auto cleared = team::clear_team_here(w->engine->services(), 4);
  ASSERT_TRUE(cleared) << cleared.error().message();
  ASSERT_TRUE(answers_within(waiting, 5s));
  EXPECT_FALSE(w->watching());
  EXPECT_FALSE(store::account(w->engine->store(), shared.id));
}

TEST_F(EngineWatchTest, ANewerWaitStopsTheOlderRoundAndBothAnswerItsPair) {
  auto w = watcher(20s);
  auto older = w->wait_async();
  ASSERT_TRUE(eventually([&] { return sent(*server_, "IDLE") == 1; }));
  auto newer = w->wait_async();
  ASSERT_TRUE(eventually([&] { return sent(*server_, "IDLE") == 2; }));
  // The older round is over, but its caller waits for the newer round instead of answering.
  EXPECT_EQ(older.wait_for(300ms), std::future_status::timeout);
  w->append(1);
  ASSERT_TRUE(answers_within(newer, 10s));
  ASSERT_TRUE(answers_within(older, 10s));
  auto n = newer.get();
  auto o = older.get();
  ASSERT_TRUE(n) << n.error().message();
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(*n, pair(true, true));
  EXPECT_EQ(*o, pair(true, true));
  // Only the newer round left IDLE in order; the older connection was dropped.
  auto lines = server_->client_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "DONE"), 1);
  EXPECT_FALSE(w->watching());
}

TEST_F(EngineWatchTest, ANewerRoundThatFailsIsItsCallersErrorAndNoChangeForTheOlder) {
  auto w = watcher(20s);
  auto older = w->wait_async();
  ASSERT_TRUE(eventually([&] { return sent(*server_, "IDLE") == 1; }));
  w->secrets->items[secrets::account_secret(w->account.id)] = "wrong";
  auto newer = w->wait();
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().code(), "auth");
  ASSERT_TRUE(answers_within(older, 5s));
  auto o = older.get();
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(*o, pair(true, false));
  EXPECT_FALSE(w->watching());
}

// The hand-over holds while the older round is still connecting: replaced then, it never answers
// with what it finds itself (here its stored next UID is behind the server, which alone would
// answer "changed"), only with the newer round's pair (no change, as that round failed).
TEST_F(EngineWatchTest, AnOlderRoundReplacedWhileConnectingAnswersTheNewerPair) {
  auto w = watcher(20s);
  w->append(1);
  const std::uint32_t now_next = w->server_uid_next();
  ASSERT_TRUE(store::save_folder_server_state(w->engine->store(), w->inbox_id, std::nullopt, now_next - 1, 1));
  std::promise<void> connecting, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  Watcher* x = w.get();
  w->engine->with_seams_for_testing({.connect = [&, x](const Account&, const Seams::Secret&) -> Result<ImapConnection> {
    if (++calls == 1) {
      connecting.set_value();
      released.wait();
      return testing::connect_as(x->server.account(x->user, false), x->password, false);
    }
    return fail(CoreError::network("the newer round could not connect"));
  }});
  auto older = w->wait_async();
  connecting.get_future().wait();
  auto newer = w->wait();
  ASSERT_FALSE(newer);
  EXPECT_EQ(newer.error().text(), "the newer round could not connect");
  release.set_value();
  ASSERT_TRUE(answers_within(older, 10s));
  auto o = older.get();
  ASSERT_TRUE(o) << o.error().message();
  EXPECT_EQ(*o, pair(true, false));
  EXPECT_FALSE(w->watching());
}

TEST_F(EngineWatchTest, FailuresAreTheCommandsErrorAndLeaveNoWatch) {
  auto w = watcher(300ms);
  struct Case {
    const char* name;
    std::function<void(Watcher&)> spoil;
    std::string code;
  };
  const Case cases[] = {
      {"wrong password", [](Watcher& x) { x.secrets->items[secrets::account_secret(x.account.id)] = "nope"; }, "auth"},
      {"no password", [](Watcher& x) { x.secrets->items.clear(); }, "secret"},
      {"secret store fails", [](Watcher& x) { x.secrets->fail_reads = true; }, "secret"},
      {"nobody listens", [](Watcher& x) {
         Account a = x.account;
         a.imap_port = testing::free_port();
         EXPECT_TRUE(store::save_account(x.engine->store(), a));
       }, "network"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto x = std::make_unique<Watcher>(*server_, w->user, w->password, 300ms);
    c.spoil(*x);
    auto r = x->wait();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), c.code) << r.error().message();
    EXPECT_FALSE(x->watching());
  }
  auto unknown = w->engine->call("mail_wait", Json{{"account_id", 999}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code(), "not_found");
  for (const char* command : {"mail_wait", "mail_wait_stop"}) {
    auto bad = w->engine->call(command, Json::parse(R"({"account_id": "1"})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "Bad request.");
  }
}

TEST_F(EngineWatchTest, AnAccountWithoutAnInboxIsNotWatchedAndNotConnected) {
  auto w = watcher(20s, {{"Archive", "Archive", "archive"}});
  w->secrets->items.clear();  // a connection attempt would fail on the missing password
  auto r = w->wait();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, pair(false, false));
  EXPECT_TRUE(server_->client_lines().empty());
  EXPECT_FALSE(w->watching());
}

// Servers that hide IDLE: without IDLE and IMAP4rev2 the front end falls back to its timer;
// IMAP4rev2 includes IDLE.
TEST(EngineWatchVariants, IdleIsSupportedThroughIdleOrImap4rev2) {
  struct Case {
    const char* capabilities;
    Json answer;
    std::size_t idles;
  };
  const Case cases[] = {
      {"IMAP4rev1 LITERAL+ SASL-IR UIDPLUS MOVE", pair(false, false), 0},
      {"IMAP4rev1 IMAP4rev2 LITERAL+ SASL-IR UIDPLUS MOVE", pair(true, false), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capabilities);
    DovecotConfig config;
    config.capabilities = c.capabilities;
    Dovecot server(config);
    ASSERT_TRUE(server.ok()) << server.error();
    server.add_user("u", "p");
    Watcher w(server, "u", "p", 300ms);
    auto r = w.wait();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, c.answer);
    EXPECT_EQ(sent(server, "IDLE"), c.idles);
    EXPECT_FALSE(w.watching());
  }
}

}  // namespace
}  // namespace velmio
