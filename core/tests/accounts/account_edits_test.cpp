// The account edits through Engine::call: a new incoming connection proven against a throw-away
// Dovecot before it is kept, the name and outgoing server, the preferences, the team guard of a
// shared inbox, and edits of one account that overlap (a connection test held open by a waiting
// connector while the other edits save).
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "engine/seams.h"
#include "imap/connection.h"
#include "net/net.h"
#include "secrets/secrets.h"
#include "store/accounts.h"
#include "store/store.h"
#include "store/team.h"
#include "support/dovecot_fixture.h"
#include "support/imap_account.h"
#include "support/memory_secret_store.h"
#include "support/peer_process.h"

namespace velmio {
namespace {

using testing::Dovecot;

constexpr std::string_view kAnn = "ann@example.test";
constexpr std::string_view kAnnPassword = " ann's secret ";


// A connector that notes the host it was asked for and signs in to the test's Dovecot whatever
// the host; while `hold` is set it waits inside the connection test until released.
class Connector {
 public:
  explicit Connector(std::uint16_t port) : port_(port) {}
  Seams::Connect hook() {
    return [this](const Account& account, const Seams::Secret& secret) -> Result<ImapConnection> {
      {
        std::lock_guard lock(mutex_);
        hosts_.push_back(account.imap_host);
      }
      if (hold_) {
        entered_.set_value();
        release_.get_future().wait();
      }
      auto read = secret();
      if (!read) return fail(read.error());
      auto tcp = net::connect_server("127.0.0.1", port_, false, net::Clock::now() + std::chrono::seconds(10));
      if (!tcp) return fail(tcp.error());
      return testing::open_session_as(std::move(*tcp), account, *read);
    };
  }
  std::vector<std::string> hosts() {
    std::lock_guard lock(mutex_);
    return hosts_;
  }
  // The next connection waits in the test until release().
  std::future<void> hold() {
    hold_ = true;
    return entered_.get_future();
  }
  void release() { release_.set_value(); }

 private:
  std::uint16_t port_;
  std::mutex mutex_;
  std::vector<std::string> hosts_;
  std::atomic<bool> hold_{false};
  std::promise<void> entered_;
  std::promise<void> release_;
};

class AccountEditsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new Dovecot();
    ASSERT_TRUE(server_->ok()) << server_->error();
    server_->add_user(std::string(kAnn), std::string(kAnnPassword));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    secrets_ = std::make_shared<testing::MemorySecretStore>();
    engine_ = std::make_unique<Engine>(std::move(*store), secrets_);
    auto added = call("add_account", Json{{"email", kAnn},
                                          {"imap_host", "127.0.0.1"},
                                          {"imap_port", server_->imap_port()},
                                          {"security", "plain"},
                                          {"password", kAnnPassword}});
    ASSERT_TRUE(added) << added.error().message();
    id_ = added->at("id").get<std::int64_t>();
  }

  const Store& store() const { return engine_->store(); }
  Result<Json> call(std::string_view name, Json args) { return engine_->call(name, std::move(args)); }
  void saved(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    ASSERT_TRUE(r) << name << ": " << r.error().message();
    EXPECT_EQ(*r, Json::parse(R"({"saved":true})"));
  }
  CoreError error_of(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r) << name << " answered " << (r ? r->dump() : "");
    return r ? CoreError::invalid("(no error)") : r.error();
  }
  Account account() { return *store::account(store(), id_); }
  std::optional<std::string> secret() { return *secrets_->get(secrets::account_secret(id_)); }
  // A connection to the test server as the account has it, with changes.
  Json connection(Json change = Json::object()) {
    Json c{{"account_id", id_}, {"imap_host", "127.0.0.1"}, {"imap_port", server_->imap_port()},
           {"security", "plain"}, {"username", ""},         {"password", nullptr}};
    c.update(change);
    return c;
  }
  // Makes the account a provider sign-in account (its secret a refresh token).
  void make_google() {
    Account a = account();
    a.auth = "google";
    a.imap_host = "imap.gmail.com";
    a.imap_port = 993;
    a.security = Security::Tls;
    ASSERT_TRUE(store::save_account(store(), a));
  }
  void share_with_team(std::string_view role) {
    Account a = account();
    a.prefs.team_shared = true;
    a.prefs.team_id = 5;
    ASSERT_TRUE(store::save_account(store(), a));
    ASSERT_TRUE(store::save_team_info(store(), 5, "Support", 1, role, 1, {}));
  }

  static Dovecot* server_;
  std::shared_ptr<testing::MemorySecretStore> secrets_;
  std::unique_ptr<Engine> engine_;
  std::int64_t id_ = 0;
};

Dovecot* AccountEditsTest::server_ = nullptr;

// ---------------------------------------------------------------- update_connection

TEST_F(AccountEditsTest, AWrongPasswordChangesNeitherAccountNorSecret) {
  const Account before = account();
  const int writes = secrets_->writes;
  const CoreError e = error_of("update_connection", connection({{"imap_host", "LOCALHOST"}, {"password", "wrong"}}));
  EXPECT_EQ(e.code(), "auth");
  EXPECT_EQ(e.to_json_text().find("wrong"), std::string::npos) << "the password never shows";
  EXPECT_EQ(account(), before);
  EXPECT_EQ(secret(), kAnnPassword);
  EXPECT_EQ(secrets_->writes, writes);
}

TEST_F(AccountEditsTest, NoNewPasswordTestsWithTheSavedOneAndWritesItBack) {
  const int writes = secrets_->writes;
  // Null, missing and "" all mean "no new password"; the user name left empty is the address.
  for (const Json& password : {Json(nullptr), Json("")}) {
    SCOPED_TRACE(password.dump());
    saved("update_connection", connection({{"imap_host", " LOCALHOST "}, {"username", "  "}, {"password", password}}));
  }
  Json missing = connection({{"imap_host", "localhost"}});
  missing.erase("password");
  saved("update_connection", missing);
  const Account a = account();
  EXPECT_EQ(a.imap_host, "localhost");
  EXPECT_EQ(a.username, kAnn);
  EXPECT_GT(a.settings_updated_at, 1'700'000'000);
  EXPECT_EQ(secret(), kAnnPassword);
  EXPECT_EQ(secrets_->writes, writes + 3) << "written back each time, unchanged";

  // A password given is used exactly as typed, spaces and all.
  saved("update_connection", connection({{"username", kAnn}, {"password", kAnnPassword}}));
  EXPECT_EQ(account().imap_host, "127.0.0.1");
}

TEST_F(AccountEditsTest, TheHostIsStoredTrimmedAndLowerCased) {
  Connector connector(server_->imap_port());
  engine_->with_seams_for_testing({.connect = connector.hook()});
  saved("update_connection", connection({{"imap_host", " IMAP.Example.COM "}, {"imap_port", 993}, {"security", "tls"}}));
  EXPECT_EQ(connector.hosts(), std::vector<std::string>{"imap.example.com"}) << "tested with the checked name";
  const Account a = account();
  EXPECT_EQ(a.imap_host, "imap.example.com");
  EXPECT_EQ(a.imap_port, 993);
  EXPECT_EQ(a.security, Security::Tls);

  // Plain goes to this computer under its three names, and nowhere else.
  for (std::string_view host : {"127.0.0.1", "localhost", "::1"}) {
    SCOPED_TRACE(host);
    saved("update_connection", connection({{"imap_host", host}}));
    EXPECT_EQ(account().imap_host, host);
  }
  EXPECT_EQ(connector.hosts().size(), 4u);
  for (std::string_view host : {"127.0.0.2", "localhost.", "imap.example.com"}) {
    SCOPED_TRACE(host);
    EXPECT_EQ(error_of("update_connection", connection({{"imap_host", host}})),
              CoreError::invalid("Unencrypted connections are only allowed to this computer."));
  }
  EXPECT_EQ(connector.hosts().size(), 4u) << "refused before any connection";
}

TEST_F(AccountEditsTest, ConnectionRefusalsComeBeforeAnyConnection) {
  testing::UntouchedListener listener;  // every row aims at it: none may connect
  const Account before = account();
  struct Case {
    std::string_view name;
    Json change;
    std::string_view message;
  };
  const Case cases[] = {
      {"empty host", {{"imap_host", " \t "}}, "Enter a valid server name."},
      {"inner space", {{"imap_host", "imap example.test"}}, "Enter a valid server name."},
      {"tab", {{"imap_host", "imap\texample.test"}}, "Enter a valid server name."},
      {"no-break space", {{"imap_host", "imap\u00A0example.test"}}, "Enter a valid server name."},
      {"ideographic space", {{"imap_host", "imap\u3000example.test"}}, "Enter a valid server name."},
      {"control character", {{"imap_host", "imap\u0085example.test"}}, "Enter a valid server name."},
      {"port 0", {{"imap_port", 0}}, "Enter a valid server port."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = connection({{"imap_port", listener.port()}, {"password", "x"}});
    args.update(c.change);
    EXPECT_EQ(error_of("update_connection", args), CoreError::invalid(std::string(c.message)));
  }
  EXPECT_EQ(error_of("update_connection", Json{{"account_id", 999}, {"imap_host", "h"}, {"imap_port", 1}}),
            CoreError::not_found("account"));
  EXPECT_EQ(error_of("update_connection", connection({{"imap_port", 70000}})), CoreError::bad_request());

  // An inbox that signs in through its provider may not send its token to another server; the
  // engine's connector refuses before it connects.
  make_google();
  EXPECT_EQ(error_of("update_connection",
                     connection({{"imap_port", listener.port()}, {"security", "tls"}, {"password", "x"}})),
            CoreError::invalid("This inbox signs in through its provider, so it only connects to the provider's own "
                               "servers."));
  EXPECT_FALSE(listener.was_reached());
  EXPECT_EQ(account().imap_host, "imap.gmail.com");
  EXPECT_EQ(account().display_name, before.display_name);
}

TEST_F(AccountEditsTest, AMissingPasswordAndAFailedSecretSave) {
  ASSERT_TRUE(secrets_->remove(secrets::account_secret(id_)));
  for (const Json& password : {Json(nullptr), Json("")}) {
    SCOPED_TRACE(password.dump());
    EXPECT_EQ(error_of("update_connection", connection({{"password", password}})),
              CoreError::secret("The password for this account is missing."));
  }
  secrets_->fail_reads = true;
  EXPECT_EQ(error_of("update_connection", connection()), testing::MemorySecretStore::read_error());
  secrets_->fail_reads = false;

  // The row is saved before the secret: a secret store that then refuses is the answer, and the
  // account keeps its new values.
  secrets_->fail_writes = true;
  EXPECT_EQ(error_of("update_connection", connection({{"imap_host", "localhost"}, {"password", kAnnPassword}})),
            testing::MemorySecretStore::write_error());
  EXPECT_EQ(account().imap_host, "localhost");
  EXPECT_EQ(account().username, kAnn);
}

TEST_F(AccountEditsTest, OnlyThoseWhoManageTheTeamChangeTheConnectionOfASharedInbox) {
  // A member, a role this computer does not know, and a team not stored here: a right to change
  // the team's inbox is never assumed.
  for (const std::string_view role : {"member", "", "Admin", "guest"}) {
    SCOPED_TRACE(role);
    share_with_team(role);
    const Account before = account();
    EXPECT_EQ(error_of("update_connection", connection({{"imap_host", "localhost"}})),
              CoreError::invalid("This inbox belongs to your team, so an admin needs to change this."));
    EXPECT_EQ(account(), before);
  }
  ASSERT_TRUE(store::wipe_team(store(), 5));
  const Account unknown_team = account();
  EXPECT_EQ(error_of("update_connection", connection({{"imap_host", "localhost"}})),
            CoreError::invalid("This inbox belongs to your team, so an admin needs to change this."));
  EXPECT_EQ(account(), unknown_team);

  share_with_team("member");
  const Account before = account();

  // The same person may still change the preferences and the outgoing server.
  AccountPrefs prefs = before.prefs;
  prefs.label = "Support";
  saved("update_account_prefs", Json{{"account_id", id_}, {"prefs", to_json(prefs)}});
  saved("update_account_settings", Json{{"account_id", id_}, {"display_name", "Help"}, {"smtp_host", "localhost"},
                                        {"smtp_port", 25}, {"smtp_security", "plain"}});
  EXPECT_EQ(account().prefs.label, "Support");
  EXPECT_EQ(account().smtp_host, "localhost");
  EXPECT_TRUE(account().prefs.team_shared);
}

TEST_F(AccountEditsTest, AnAdminsChangeIsSavedAndAFailedRepublishIsTheAnswer) {
  for (const std::string_view role : {"admin", "owner"}) {
    SCOPED_TRACE(role);
    share_with_team(role);
    // This device holds no team key, so the team vault cannot be written: the change stays here.
    const std::string host = role == "admin" ? "localhost" : "127.0.0.1";
    const CoreError e = error_of("update_connection", connection({{"imap_host", host}}));
    EXPECT_EQ(e.code(), "no_team");
    EXPECT_EQ(account().imap_host, host);
  }
}

// ---------------------------------------------------------------- update_account_settings

TEST_F(AccountEditsTest, AccountSettingsChecksTheOutgoingServer) {
  Json base{{"account_id", id_},  {"display_name", "  Ann Smith \n"}, {"signature", "  -- \nAnn  "},
            {"smtp_host", ""}, {"smtp_port", 0},                    {"smtp_security", "tls"}};
  saved("update_account_settings", base);
  Account a = account();
  EXPECT_EQ(a.display_name, "Ann Smith");
  EXPECT_EQ(a.signature, "  -- \nAnn  ");
  EXPECT_EQ(a.smtp_host, "");
  EXPECT_EQ(a.smtp_port, 0);
  EXPECT_GT(a.settings_updated_at, 1'700'000'000);

  Json named = base;
  named.update({{"smtp_host", " SMTP.Example.TEST "}, {"smtp_port", 587}, {"smtp_security", "starttls"}});
  saved("update_account_settings", named);
  a = account();
  EXPECT_EQ(a.smtp_host, "smtp.example.test");
  EXPECT_EQ(a.smtp_port, 587);
  EXPECT_EQ(a.smtp_security, SmtpSecurity::Starttls);

  struct Case {
    std::string_view name;
    Json change;
    CoreError error;
  };
  const Case cases[] = {
      {"host with port 0", {{"smtp_host", "smtp.example.test"}, {"smtp_port", 0}},
       CoreError::invalid("Enter a valid server port.")},
      {"space in host", {{"smtp_host", "smtp example.test"}, {"smtp_port", 25}},
       CoreError::invalid("Enter a valid server name.")},
      {"plain to a remote host", {{"smtp_host", "smtp.example.test"}, {"smtp_port", 25}, {"smtp_security", "plain"}},
       CoreError::invalid("Unencrypted connections are only allowed to this computer.")},
      {"unknown account", {{"account_id", 999}}, CoreError::not_found("account")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = base;
    args.update(c.change);
    EXPECT_EQ(error_of("update_account_settings", args), c.error);
  }
  EXPECT_EQ(account(), a) << "no refusal changed anything";

  // Plain to this computer is fine; a provider inbox keeps to its provider's servers.
  named.update({{"smtp_host", "127.0.0.1"}, {"smtp_port", 25}, {"smtp_security", "plain"}});
  saved("update_account_settings", named);
  make_google();
  named.update({{"smtp_host", "smtp.example.test"}, {"smtp_security", "tls"}});
  EXPECT_EQ(error_of("update_account_settings", named),
            CoreError::invalid("This inbox signs in through its provider, so it only connects to the provider's own "
                               "servers."));
  named["smtp_host"] = "SMTP.gmail.com";
  saved("update_account_settings", named);
  EXPECT_EQ(account().smtp_host, "smtp.gmail.com");
}

// ---------------------------------------------------------------- update_account_prefs

TEST_F(AccountEditsTest, PrefsChoicesAliasesAndTeamFields) {
  const Json base = to_json(account().prefs);
  struct Case {
    std::string_view name;
    Json change;
    std::optional<CoreError> error;  // none: saved
  };
  const Case cases[] = {
      {"colour 360", {{"color", 360}}, std::nullopt},
      {"colour 361", {{"color", 361}}, CoreError::bad_request()},
      {"reply_from", {{"reply_from", "always"}}, CoreError::bad_request()},
      {"alerts", {{"alerts", "some"}}, CoreError::bad_request()},
      {"role inbox", {{"folder_roles", {{"Archive", "archive"}, {"INBOX", "inbox"}}}}, CoreError::bad_request()},
      {"roles", {{"folder_roles", {{"Old", "junk"}, {"Sent Items", "sent"}}}}, std::nullopt},
      {"alias with spaces", {{"aliases", Json::array({{{"name", "A"}, {"address", "  ann@alias.test "}}})}}, std::nullopt},
      {"alias without @",
       {{"aliases", Json::array({{{"name", ""}, {"address", "ok@alias.test"}}, {{"name", ""}, {"address", " ann.alias.test "}}})}},
       CoreError::invalid("\" ann.alias.test \" isn't a valid email address.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Account before = account();
    Json prefs = base;
    prefs.update(c.change);
    auto r = call("update_account_prefs", Json{{"account_id", id_}, {"prefs", prefs}});
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(to_json(account().prefs), prefs);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(account(), before);
    }
  }

  // The team fields are team sharing's: a request naming them changes neither.
  Json team = base;
  team.update({{"team_shared", true}, {"team_id", 42}, {"label", "Mine"}});
  saved("update_account_prefs", Json{{"account_id", id_}, {"prefs", team}});
  EXPECT_EQ(account().prefs.label, "Mine");
  EXPECT_FALSE(account().prefs.team_shared);
  EXPECT_EQ(account().prefs.team_id, 0);
  EXPECT_EQ(error_of("update_account_prefs", Json{{"account_id", 999}, {"prefs", base}}), CoreError::not_found("account"));
}

// ---------------------------------------------------------------- overlapping edits

TEST_F(AccountEditsTest, EditsThatOverlapAConnectionTestAllSurvive) {
  Connector connector(server_->imap_port());
  engine_->with_seams_for_testing({.connect = connector.hook()});
  std::future<void> entered = connector.hold();
  auto change = std::async(std::launch::async, [&] {
    return call("update_connection", connection({{"imap_host", "localhost"}}));
  });
  ASSERT_EQ(entered.wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // While the connection test waits: the preferences page and the name and outgoing server save.
  AccountPrefs prefs = account().prefs;
  prefs.label = "Saved meanwhile";
  saved("update_account_prefs", Json{{"account_id", id_}, {"prefs", to_json(prefs)}});
  saved("update_account_settings", Json{{"account_id", id_}, {"display_name", "Ann Meanwhile"},
                                        {"smtp_host", "localhost"}, {"smtp_port", 2525}, {"smtp_security", "plain"}});
  connector.release();
  auto r = change.get();
  ASSERT_TRUE(r) << r.error().message();

  const Account a = account();
  EXPECT_EQ(a.imap_host, "localhost") << "the connection change";
  EXPECT_EQ(a.prefs.label, "Saved meanwhile") << "the preferences saved during the test";
  EXPECT_EQ(a.display_name, "Ann Meanwhile") << "the name saved during the test";
  EXPECT_EQ(a.smtp_host, "localhost");
  EXPECT_EQ(a.smtp_port, 2525);
}

}  // namespace
}  // namespace velmio
