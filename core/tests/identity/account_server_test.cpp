// The signed-in requests to the account server and the wipes of this copy, over a real SQLCipher
// store whose key is in the tests' own gnome-keyring, the same keyring holding the secrets, and
// the fake account server on loopback.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/commands.h"
#include "engine/engine.h"
#include "identity/account_server.h"
#include "identity/kept.h"
#include "identity/wipe.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "store/accounts.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/fake_account_server.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CloudReply;
using testing::FakeAccountServer;
using testing::MemorySecretStore;

constexpr const char* kMe = "me@example.org";
// The same value has to be seeded in the fake server and stored as the "session" secret; otherwise
// the server does not know the caller.
constexpr const char* kToken = "sess-4c1d9e";

// The process id keeps parallel test processes apart and the counter keeps fixtures within one
// process apart, so no two of them share keyring entries.
std::string unique_service() {
  static std::atomic<int> n{0};
  return "com.velmio.test.wipe." + std::to_string(::getpid()) + "." + std::to_string(n++);
}

// Every secret of the store, by name (the keyring holds them as one item).
std::map<std::string, bool> present(SecretStore& secrets, const std::vector<std::string>& names) {
  // Asks for presence and not for the value, so a failed comparison prints names and flags. The
  // arrow takes for granted that the keyring could be read.
  std::map<std::string, bool> out;
  for (const auto& name : names) out[name] = secrets.get(name)->has_value();
  return out;
}

// An engine over an encrypted store on disk, aimed at the fake (plain http), with a computer
// that holds two mail accounts with mail, draft files, settings and every secret of the service
// account.
class SignedInTest : public ::testing::Test {
 protected:
  // Errors are thrown because the ASSERT macros return from the enclosing function and cannot be
  // used in a constructor. The exception keeps the test body from running on a half-built fixture.
  SignedInTest() : secrets_(std::make_shared<KeychainStore>(unique_service())) {
    auto opened = Store::open_protected(dir_ / "mail.db", *secrets_);
    if (!opened) throw std::runtime_error(opened.error().message());
    // Read after the store is open, when its key is in the keyring. One star unwraps the result
    // and the other the optional value. The copy lets a test check that a wipe leaves the key
    // alone.
    store_key_ = **secrets_->get(store::kKeySecret);
    Host host;
    host.data_dir = dir_.path();
    engine_ = std::make_unique<Engine>(std::move(opened->store), secrets_, std::move(host));
    if (!engine_->with_cloud(fake_.base(), "Test laptop")) throw std::runtime_error("with_cloud");
  }
  // The keyring outlives the process, so whatever a test leaves there has to be removed here.
  // Results are ignored because many of these secrets are already gone or were never set.
  ~SignedInTest() override {
    for (const auto& name : all_secrets()) (void)secrets_->remove(name);
    (void)secrets_->remove(store::kKeySecret);
  }

  const Store& store() { return engine_->store(); }
  Services s() { return engine_->services(); }

  // The store's key is left out on purpose, since a wipe must keep it. The first two names rely on
  // the accounts getting the ids 1 and 2, which holds in a fresh store when hold_everything runs
  // once.
  static std::vector<std::string> all_secrets() {
    return {"account-1", "account-2", "session", "vault-key", "link-keys", "ai-key", "team-key", "team-keys", "kept-device"};
  }

  // This computer in `state`, signed in with kToken, holding what a linked computer holds.
  void hold_everything(const char* state) {
    // A failing ASSERT in this helper leaves the helper alone, not the test that called it.
    for (const char* email : {"ann@example.org", "bob@example.org"}) {
      const auto account = testing::add_account(store(), email);
      const auto folder = testing::add_folder(store(), account, "INBOX", "inbox");
      testing::add_message(store(), {.folder_id = folder, .uid = 1});
      ASSERT_TRUE(secrets_->set(secrets::account_secret(account), std::string("pw-") + email));
    }
    ASSERT_TRUE(store::save_identity(store(), kMe, 77, "Test laptop", state));
    ASSERT_TRUE(store::save_link_nonce(store(), 501, std::string(64, 'a')));
    // Six settings, of which the first three are expected after a full wipe and all six after a
    // partial one.
    for (const auto& [key, value] : std::map<std::string, std::string>{
             {"theme", "dark"}, {"density", "compact"}, {"show_in_menu_bar", "off"},  // kept by a full wipe
             {"signature_font", "serif"}, {"inbox_order", "[2,1]"}, {"person:u1", "{}"}}) {
      ASSERT_TRUE(store::set_setting(store(), key, value));
    }
    for (const char* name : {"vault-key", "link-keys", "ai-key", "team-key", "team-keys"}) {
      ASSERT_TRUE(secrets_->set(name, std::string("value of ") + name));
    }
    ASSERT_TRUE(secrets_->set("session", kToken));
    // Two remembered devices, one for this person's address and one for another, so that a test
    // can tell forgetting one from forgetting both.
    ASSERT_TRUE(identity::save_kept(*secrets_, {{kMe, 70, std::string(64, '1'), std::string(64, 'a')},
                                               {"other@example.org", 71, std::string(64, '2'), std::string(64, 'b')}}));
    // Draft files lie in the data directory, outside the database, so clearing tables does not
    // remove them.
    fs::create_directories(draft_dir(dir_.path(), 3));
    std::ofstream(draft_dir(dir_.path(), 3) / "file.pdf") << "attachment";
  }

  // The table name is pasted into the SQL as it is, so pass literals only.
  std::int64_t count(const char* table) { return testing::sql_value<std::int64_t>(store(), std::string("SELECT count(*) FROM ") + table); }

  // Members are destroyed in reverse order, so the engine goes first, while the keyring, the fake
  // server and the directory it uses still exist. Keep engine_ last and dir_ first.
  testing::TempDir dir_{"velmio-wipe"};
  FakeAccountServer fake_;
  std::shared_ptr<KeychainStore> secrets_;
  std::string store_key_;
  std::unique_ptr<Engine> engine_;
};

TEST_F(SignedInTest, SignedOutSendsNothing) {
  // Covers both ways of sending, with and without a team. No session is stored here, and both must
  // fail before anything reaches the network.
  for (auto r : {identity::cloud_send(s(), "GET", "/devices", nullptr),
                 identity::cloud_send_for_team(s(), "GET", "/team/changes", 9, nullptr)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_json_text(), R"({"code":"signed_out","message":"You are signed out."})");
  }
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(SignedInTest, TheSessionGoesWithEveryRequestAndAShorterLimitHolds) {
  fake_.seed_device(kMe, kToken);
  ASSERT_TRUE(secrets_->set("session", kToken));
  auto self = identity::cloud_send(s(), "GET", "/devices/self", nullptr);
  ASSERT_TRUE(self) << self.error().message();
  EXPECT_EQ(self->at("status"), "approved");
  // The server holds this answer for 20 seconds, far longer than the 500 ms limit passed below.
  fake_.script("/team/threads/k1/sending", {CloudReply::stalled(20s)});
  const Json claim = {{"seen_count", 2}, {"force", false}};
  const auto started = std::chrono::steady_clock::now();
  auto stalled = identity::cloud_send_for_team(s(), "POST", "/team/threads/k1/sending", 12, &claim, 500ms);
  ASSERT_FALSE(stalled);
  // Running into the limit is reported like having no connection.
  EXPECT_EQ(stalled.error().code(), "offline");
  // Ten seconds leave room for a slow machine yet stay below the 20 second stall, so passing shows
  // that the caller's limit ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  const auto r = fake_.requests();
  // Two calls made two requests, so the one that timed out was not sent again.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].headers.at("authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(r[1].headers.at("x-team-id"), "12");
  // The members come out in alphabetical order, not in the order in which the claim lists them.
  EXPECT_EQ(r[1].body, R"({"force":false,"seen_count":2})");
}

TEST_F(SignedInTest, ARevokedSessionWipesAReadyCopyAndKeepsItsLookAndFeel) {
  hold_everything("ready");
  fake_.seed_device(kMe, kToken);
  // Revoking after seeding makes the server know the token and refuse it, which is the answer that
  // sets off the wipe.
  fake_.revoke(kToken);

  auto r = identity::cloud_send(s(), "GET", "/devices", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "session_revoked");

  EXPECT_EQ(count("accounts"), 0);
  EXPECT_EQ(count("messages"), 0);
  EXPECT_EQ(count("identity"), 0);
  EXPECT_EQ(count("link_nonces"), 0);
  // The database file and its settings table stay in use; the settings tied to a person or to
  // accounts are gone, while those about appearance remain.
  EXPECT_EQ(*store::all_settings(store()),
            (std::map<std::string, std::string>{{"density", "compact"}, {"show_in_menu_bar", "off"}, {"theme", "dark"}}));
  EXPECT_FALSE(fs::exists(dir_ / "drafts"));
  EXPECT_EQ(present(*secrets_, all_secrets()),
            (std::map<std::string, bool>{{"account-1", false}, {"account-2", false}, {"session", false},
                                         {"vault-key", false}, {"link-keys", false}, {"ai-key", false},
                                         {"team-key", false}, {"team-keys", false}, {"kept-device", true}}));
  // Only this address's remembered device is forgotten.
  const auto kept = *identity::kept_devices(*secrets_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].email, "other@example.org");
  EXPECT_EQ(**secrets_->get(store::kKeySecret), store_key_) << "the store's key stays";
  // The engine goes on working over the emptied store, and without an identity row it reports the
  // signed-out state.
  EXPECT_EQ(*engine_->call("auth_status", Json::object()), (Json{{"state", "signed_out"}}));
}

TEST_F(SignedInTest, TheSameAnswerWithoutTheEnginesTokenWipesNothing) {
  hold_everything("ready");
  // The same status and code that wipe the copy in the test above, here as the answer to a request
  // that carries no session.
  fake_.script("/auth/verify", {CloudReply::error(401, "session_revoked", "This device was signed out.")});
  const Json body = {{"email", kMe}, {"code", "123456"}};
  auto server = identity::account_server(s());
  ASSERT_TRUE(server);
  // Goes straight to the client, bypassing cloud_send, and passes null where a token could go.
  auto r = (*server)->send("POST", "/auth/verify", nullptr, &body);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "session_revoked");
  EXPECT_EQ(count("accounts"), 2);
  EXPECT_EQ(count("identity"), 1);
  EXPECT_EQ(**secrets_->get("session"), kToken);
  EXPECT_EQ(identity::kept_devices(*secrets_)->size(), 2u);
  // Any other refusal of a signed-in call wipes nothing either.
  fake_.script("/devices", {CloudReply::error(401, "signed_out", "You are signed out.")});
  // The status is 401 again but the code differs, so the status alone must not lead to a wipe.
  EXPECT_FALSE(identity::cloud_send(s(), "GET", "/devices", nullptr));
  EXPECT_EQ(count("accounts"), 2);
}

TEST_F(SignedInTest, ARevokedAnswerForASessionNoLongerHeldWipesNothing) {
  // A request that went out just before the session changed (a sign-out that kept this computer
  // remembered, or a new sign-in) comes back revoked; what the change left must stay.
  hold_everything("ready");
  for (const bool signed_in_again : {false, true}) {
    SCOPED_TRACE(signed_in_again ? "a new session" : "no session");
    // Each pass starts from the same session, because the pass before it removed or replaced the
    // token. The other data needs no renewal, as nothing may have been wiped.
    ASSERT_TRUE(secrets_->set("session", kToken));
    auto revoked = CloudReply::error(401, "session_revoked", "This device was signed out.");
    // The answer takes 300 ms and the session changes after about 100 ms, so the request leaves
    // with the old token and its refusal arrives when that token is no longer held.
    revoked.stall = 300ms;
    fake_.script("/devices/self", {revoked});
    // Written by the thread and read after join, so it needs no lock.
    std::optional<std::string> code;
    std::thread call([&] {
      auto r = identity::cloud_send(s(), "GET", "/devices/self", nullptr);
      if (!r) code = r.error().code();
    });
    std::this_thread::sleep_for(100ms);
    if (signed_in_again) ASSERT_TRUE(secrets_->set("session", "a-newer-session"));
    else ASSERT_TRUE(secrets_->remove("session"));
    call.join();
    // The caller still learns that its session was revoked; just the wipe is left out.
    EXPECT_EQ(code, "session_revoked");
    EXPECT_EQ(count("accounts"), 2);
    EXPECT_EQ(count("identity"), 1);
    EXPECT_EQ(identity::kept_devices(*secrets_)->size(), 2u);
  }
}

TEST_F(SignedInTest, TwoRevokedCallsAtOnceBothWipe) {
  hold_everything("ready");
  fake_.seed_device(kMe, kToken);
  fake_.revoke(kToken);
  // Sized before the threads start, so each one writes to its own slot and the vector never moves.
  std::vector<std::optional<std::string>> codes(2);
  std::vector<std::thread> calls;
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop variable changes while the threads run.
    calls.emplace_back([&, i] {
      auto r = identity::cloud_send(s(), "GET", i == 0 ? "/vault" : "/devices", nullptr);
      if (!r) codes[i] = r.error().code();
    });
  }
  for (auto& t : calls) t.join();
  EXPECT_EQ(codes, (std::vector<std::optional<std::string>>{"session_revoked", "session_revoked"}));
  EXPECT_EQ(fake_.requests().size(), 2u);
  EXPECT_EQ(count("accounts"), 0);
  // What the first wipe spared must still be there when both calls have returned.
  EXPECT_EQ(store::all_settings(store())->size(), 3u) << "the look and feel survives the second wipe";
  EXPECT_FALSE(secrets_->get("session")->has_value());
}

// The identity row decides how far a wipe goes. In "linking" the row, the link nonces, the
// session, the vault key and the link keys go, while accounts, mail, settings, drafts and the
// remaining secrets stay.
TEST_F(SignedInTest, APartialWipeWhileLinkingEndsOnlyTheSession) {
  hold_everything("linking");
  // Taken before the call, so the comparison covers all settings and not just the three a full
  // wipe keeps.
  const auto settings_before = *store::all_settings(store());
  fake_.seed_device(kMe, kToken, "pending");
  fake_.revoke(kToken);
  auto r = identity::cloud_send(s(), "GET", "/devices/self", nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), "session_revoked");
  EXPECT_EQ(count("accounts"), 2);
  EXPECT_EQ(count("messages"), 2);
  EXPECT_EQ(count("identity"), 0);
  EXPECT_EQ(count("link_nonces"), 0);
  EXPECT_EQ(*store::all_settings(store()), settings_before);
  EXPECT_TRUE(fs::exists(draft_dir(dir_.path(), 3) / "file.pdf"));
  EXPECT_EQ(present(*secrets_, all_secrets()),
            (std::map<std::string, bool>{{"account-1", true}, {"account-2", true}, {"session", false},
                                         {"vault-key", false}, {"link-keys", false}, {"ai-key", true},
                                         {"team-key", true}, {"team-keys", true}, {"kept-device", true}}));
  EXPECT_EQ(identity::kept_devices(*secrets_)->size(), 2u) << "a copy that was not ready forgets no kept device";
}

// The fixture has an account server, so the row alone decides: no row and "linking" both mean not
// ready.
TEST_F(SignedInTest, IsReadyReadsTheRowOnceThereIsAnAccountServer) {
  EXPECT_EQ(identity::is_ready(s()), false);
  ASSERT_TRUE(store::save_identity(store(), kMe, 77, "Test laptop", "linking"));
  EXPECT_EQ(identity::is_ready(s()), false);
  ASSERT_TRUE(store::set_identity_state(store(), "ready"));
  EXPECT_EQ(identity::is_ready(s()), true);
}

// Without an account server every request answers so, before the token is even read.
TEST(NoAccountServer, EveryRequestSaysSoAndTheStateIsSignedOut) {
  auto secrets = std::make_shared<MemorySecretStore>();
  // with_cloud is not called on this engine, which is what leaves it without an account server.
  Engine engine(testing::open_store(), secrets);
  ASSERT_TRUE(store::save_identity(engine.store(), kMe, 77, "Test laptop", "ready"));
  const Json body = {{"email", kMe}};
  const std::string none = R"({"code":"invalid","message":"No account server is set up."})";
  EXPECT_EQ(identity::account_server(engine.services()).error().to_json_text(), none) << "auth_start's first step";
  EXPECT_EQ(identity::cloud_send(engine.services(), "GET", "/devices", nullptr).error().to_json_text(), none);
  EXPECT_EQ(identity::cloud_send_for_team(engine.services(), "POST", "/team/invite", 4, &body).error().to_json_text(), none);
  // The store counts its reads, so this shows that the check for a server comes before the keyring
  // is touched.
  EXPECT_EQ(secrets->reads, 0) << "the token was read";
  EXPECT_EQ(identity::is_ready(engine.services()), false) << "even with a ready row";
  // The row saved above says "ready", so it is cleared first; the status below is the one for a
  // computer with no identity.
  ASSERT_TRUE(store::clear_identity(engine.store()));
  EXPECT_EQ(*engine.call("auth_status", Json::object()), (Json{{"state", "signed_out"}}));
}

// A wipe that fails stops there: what it deleted stays deleted, the rest is not attempted, and a
// signed-in call answers the wipe's error in place of "session_revoked".
TEST(WipeFailures, AFailingStepEndsTheWipeWithItsError) {
  FakeAccountServer fake;
  auto secrets = std::make_shared<MemorySecretStore>();
  testing::TempDir dir("velmio-wipe-fail");
  Host host;
  host.data_dir = dir.path();
  Engine engine(testing::open_store(), secrets, std::move(host));
  ASSERT_TRUE(engine.with_cloud(fake.base(), "Test laptop"));
  const Store& store = engine.store();
  const auto account = testing::add_account(store, "ann@example.org");
  ASSERT_TRUE(store::save_identity(store, kMe, 77, "Test laptop", "ready"));
  ASSERT_TRUE(store::set_setting(store, "theme", "dark"));
  // Fills the store directly, without going through set, with exactly three secrets, the number
  // checked after the failed wipe.
  secrets->items = {{"session", kToken}, {secrets::account_secret(account), "pw"}, {"vault-key", "k"}};
  fake.seed_device(kMe, kToken);
  fake.revoke(kToken);

  secrets->fail_writes = true;  // removing a secret fails
  auto r = identity::cloud_send(engine.services(), "GET", "/vault", nullptr);
  ASSERT_FALSE(r);
  // The error kind shows that the answer came from the keyring and not from the server's refusal.
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Secret);
  EXPECT_EQ(r.error().text(), MemorySecretStore::write_error().text());
  // Secrets are removed before any rows are deleted, so a keyring that fails at once leaves the
  // database untouched.
  EXPECT_EQ(testing::sql_value<std::int64_t>(store, "SELECT count(*) FROM accounts"), 1) << "stopped at the first step";
  EXPECT_EQ(secrets->items.size(), 3u);

  // Once the keyring works again, the wipe goes through.
  secrets->fail_writes = false;
  // Called directly this time. The row survived the failed attempt and still says "ready", so this
  // is a full wipe, which spares the theme.
  ASSERT_TRUE(identity::wipe_local(engine.services()));
  EXPECT_EQ(testing::sql_value<std::int64_t>(store, "SELECT count(*) FROM accounts"), 0);
  EXPECT_EQ(*store::all_settings(store), (std::map<std::string, std::string>{{"theme", "dark"}}));
  EXPECT_TRUE(secrets->items.empty());
}

}  // namespace
}  // namespace velmio
