// The team vault and shared inboxes between teammates: engines on their own encrypted stores and
// secret stores, one fake account server on loopback whose team vault checks versions, and a
// throw-away Dovecot holding the shared mailboxes, so a teammate's computer really syncs an inbox
// with the password that came through the vault. Also the vault's version rules, the one writer's
// retries, two writers at once, inboxes whose team is not known yet and OAuth tokens.
#include "team/team_vault.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "identity/account_server.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/team.h"
#include "support/dovecot_suite.h"
#include "support/fake_account_server.h"
#include "support/store_fixture.h"
#include "team/inboxes.h"
#include "team/keys.h"
#include "team/records.h"
#include "team/server.h"
#include "team/teammates.h"

namespace velmio {
namespace {

namespace fs = std::filesystem;
using team::TeamInbox;
using team::TeamVault;
using testing::expect_cloud;
using testing::FakeAccountServer;
using testing::ok;
using testing::Person;

const std::string kBusy = "Your team is changing its inboxes right now. Try again shortly.";
const std::string kNotAllowed = "Only a team admin can do that.";
const std::string kGuard = "This inbox belongs to your team, so an admin needs to change this.";

Account account_of(Person& p, std::int64_t id) { return ok(store::account(p.store(), id)); }

// The accounts of one address on the person's computer.
std::vector<Account> accounts_of(Person& p, const std::string& email) {
  std::vector<Account> out;
  for (Account& a : ok(store::list_accounts(p.store())))
    if (a.email == email) out.push_back(std::move(a));
  return out;
}

// A personal inbox with its password stored (on a server nothing connects to unless given).
std::int64_t personal_inbox(Person& p, const std::string& email, const std::string& secret,
                            const std::string& host = "imap.example.org", std::uint16_t port = 993,
                            Security security = Security::Tls, const std::string& username = "") {
  auto a = store::insert_account(p.store(), email, "Support", host, port, security, username.empty() ? email : username);
  EXPECT_TRUE(a) << a.error().message();
  EXPECT_TRUE(p.secrets->set(secrets::account_secret(a->id), secret));
  return a->id;
}

// The team's vault as the server holds it, read with the person's key.
TeamVault vault_now(Person& p, std::int64_t team) {
  const auto key = ok(team::require_team_key(p.s(), team));
  const auto reply = ok(identity::cloud_send_for_team<team::VaultReply>(p.s(), "GET", "/team/vault", team, nullptr));
  return ok(team::read_team_vault(p.s(), key, reply));
}

// How many writes of a team vault the fake was asked for, refused ones included.
int vault_puts(const FakeAccountServer& fake) {
  int n = 0;
  for (const auto& r : fake.requests()) n += r.method == "PUT" && r.path == "/team/vault";
  return n;
}

Json share(std::int64_t account_id) { return Json{{"account_id", account_id}}; }

// ---------------------------------------------------------------- with Dovecot

class SharedInboxes : public testing::DovecotSuite<SharedInboxes> {
 public:
  static constexpr int kUsers = 4;
  // Never in a sealed text by chance: "-" is neither base64 nor hex.
  static constexpr const char* kPasswordPrefix = "door-key-";

 protected:
  void TearDown() override { testing::expect_clean_wire(fake); }

  // A team of `owner` that `member` joined with `role`.
  std::int64_t team_of(Person& owner, Person& member, const std::string& role = "member") {
    const std::int64_t team = testing::create_team(owner);
    member.done("team_join", {{"code", testing::invite_code(owner, team, role)}});
    return team;
  }
  // The next Dovecot user with one message in its inbox: (address, user, password).
  struct Mailbox {
    std::string email, user, password;
  };
  Mailbox mailbox(const std::string& subject) {
    auto [user, password] = next_user();
    server_->add_message(user, "INBOX",
                         "From: Carl <carl@example.test>\r\nTo: " + user + "@example.test\r\nSubject: " + subject +
                             "\r\nDate: " + testing::rfc_date(1'700'000'000) + "\r\nMessage-ID: <" + user +
                             "@example.test>\r\n\r\nHello.\r\n");
    return {user + "@example.test", user, password};
  }
  std::int64_t dovecot_inbox(Person& p, const Mailbox& m, const std::string& password) {
    return personal_inbox(p, m.email, password, "127.0.0.1", server_->imap_port(), Security::Plain, m.user);
  }
  Json connection(std::int64_t id, const Mailbox& m, const std::string& password) {
    return {{"account_id", id}, {"imap_host", "127.0.0.1"}, {"imap_port", server_->imap_port()},
            {"security", "plain"}, {"username", m.user}, {"password", password}};
  }
  // Whether a sync of the inbox went through without a problem.
  static bool syncs(Person& p, std::int64_t id) {
    auto r = p.call("sync_account", {{"account_id", id}});
    return r && r->at("errors").empty();
  }
  // The subjects of the inbox's conversations, as the thread list shows them.
  static std::vector<std::string> subjects(Person& p, std::int64_t id) {
    std::vector<std::string> out;
    for (const Json& folder : p.done("list_folders", {{"account_id", id}})) {
      if (folder.at("role") != "inbox") continue;
      for (const Json& row : p.done("list_threads", {{"folder_id", folder.at("id")}}))
        out.push_back(row.at("subject").get<std::string>());
    }
    return out;
  }

  FakeAccountServer fake;
};

TEST_F(SharedInboxes, ATeammateGetsTheInboxAndSyncsItWithThePasswordFromTheVault) {
  const Mailbox m = mailbox("Printer on fire");
  Person a(fake, "ann@example.org");
  Person b(fake, "bob@example.org");
  const std::int64_t team = team_of(a, b);
  const std::int64_t inbox = dovecot_inbox(a, m, m.password);
  const std::string sync_id = account_of(a, inbox).sync_id;

  fake.clear_log();
  EXPECT_EQ(a.done("team_share_inbox", share(inbox)), (Json{{"shared", true}}));
  // The team's first vault: version 1 over none.
  EXPECT_EQ(fake.team(team)->vault_version, 1);
  for (const auto& r : fake.requests()) {
    if (r.method == "PUT" && r.path == "/team/vault") {
      EXPECT_NE(r.body.find(R"("expected_version":0})"), std::string::npos);
    }
    // The password travels sealed only.
    EXPECT_EQ(r.body.find(m.password), std::string::npos) << r.path;
  }
  const Account shared = account_of(a, inbox);
  EXPECT_TRUE(shared.prefs.team_shared);
  EXPECT_EQ(shared.prefs.team_id, team);
  EXPECT_EQ(shared.sync_id, sync_id);
  EXPECT_TRUE(ok(team::team_moved(a.store())).contains(sync_id));
  const TeamInbox entry = vault_now(a, team).inboxes.at(sync_id);
  EXPECT_EQ(entry.secret.reveal(), m.password);
  EXPECT_EQ(entry.email, m.email);
  EXPECT_EQ(entry.updated_at, shared.settings_updated_at);

  // Shared already: answered with no request at all.
  fake.clear_log();
  EXPECT_EQ(a.done("team_share_inbox", share(inbox)), (Json{{"shared", true}}));
  EXPECT_TRUE(fake.requests().empty());

  b.done("team_refresh");
  const auto copies = accounts_of(b, m.email);
  ASSERT_EQ(copies.size(), 1u);
  const Account& got = copies[0];
  EXPECT_TRUE(got.prefs.team_shared);
  EXPECT_EQ(got.prefs.team_id, team);
  EXPECT_EQ(got.sync_id, sync_id);
  EXPECT_EQ(got.username, m.user);
  EXPECT_EQ(b.secret_of(got.id), m.password);
  ASSERT_TRUE(syncs(b, got.id));
  EXPECT_EQ(subjects(b, got.id), std::vector<std::string>{"Printer on fire"});
  // Applied again: nothing left to change.
  EXPECT_FALSE(ok(team::team_vault_apply(b.s(), team)));
}

TEST_F(SharedInboxes, APersonalCopyIsTakenOverOnlyWithTheSameSettingsAndPassword) {
  const Mailbox m = mailbox("Refund request");
  Person a(fake, "ann@example.org");
  Person b(fake, "bob@example.org");
  Person c(fake, "cat@example.org");
  const std::int64_t team = team_of(a, b);
  c.done("team_join", {{"code", testing::invite_code(a, team)}});
  const std::int64_t inbox = dovecot_inbox(a, m, m.password);
  const std::int64_t b_copy = dovecot_inbox(b, m, m.password);
  const std::int64_t c_copy = dovecot_inbox(c, m, "an-older-password");
  const std::string b_old_id = account_of(b, b_copy).sync_id;
  const std::string c_old_id = account_of(c, c_copy).sync_id;
  a.done("team_share_inbox", share(inbox));

  b.done("team_refresh");
  const auto on_b = accounts_of(b, m.email);
  ASSERT_EQ(on_b.size(), 1u);  // no second copy
  EXPECT_EQ(on_b[0].id, b_copy);
  EXPECT_TRUE(on_b[0].prefs.team_shared);
  EXPECT_EQ(on_b[0].sync_id, account_of(a, inbox).sync_id);
  EXPECT_TRUE(ok(team::team_moved(b.store())).contains(b_old_id));
  EXPECT_TRUE(syncs(b, b_copy));

  c.done("team_refresh");
  const auto on_c = accounts_of(c, m.email);
  ASSERT_EQ(on_c.size(), 1u);
  EXPECT_FALSE(on_c[0].prefs.team_shared);
  EXPECT_EQ(on_c[0].sync_id, c_old_id);
  EXPECT_EQ(c.secret_of(c_copy), "an-older-password");
  EXPECT_FALSE(ok(team::team_moved(c.store())).contains(c_old_id));
}

TEST_F(SharedInboxes, AnAdminsNewPasswordReachesEveryTeammate) {
  const Mailbox m = mailbox("Invoice 42");
  Person a(fake, "ann@example.org");
  Person b(fake, "bob@example.org");
  Person c(fake, "cat@example.org");
  const std::int64_t team = team_of(a, b, "admin");
  c.done("team_join", {{"code", testing::invite_code(a, team)}});
  const std::int64_t inbox = dovecot_inbox(a, m, m.password);
  const std::string sync_id = account_of(a, inbox).sync_id;
  a.done("team_share_inbox", share(inbox));
  b.done("team_refresh");
  c.done("team_refresh");
  const std::int64_t on_b = accounts_of(b, m.email).at(0).id;
  const std::int64_t on_c = accounts_of(c, m.email).at(0).id;
  ASSERT_TRUE(syncs(c, on_c));
  const std::int64_t first_at = vault_now(a, team).inboxes.at(sync_id).updated_at;

  const std::string renewed = m.password + "-renewed";
  server_->set_password(m.user, renewed);

  // A plain member may not change the team's inbox: nothing changes, here or in the vault.
  fake.clear_log();
  auto refused = c.call("update_connection", connection(on_c, m, renewed));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::invalid(kGuard));
  EXPECT_EQ(c.secret_of(on_c), m.password);
  EXPECT_EQ(vault_puts(fake), 0);

  b.ahead_s = 30;
  EXPECT_EQ(b.done("update_connection", connection(on_b, m, renewed)), (Json{{"saved", true}}));
  const TeamInbox published = vault_now(b, team).inboxes.at(sync_id);
  EXPECT_EQ(published.secret.reveal(), renewed);
  EXPECT_GE(published.updated_at, first_at + 30);
  EXPECT_EQ(account_of(b, on_b).sync_id, sync_id);  // publishing leaves the account as it is

  // Every computer takes the new password on its next apply, the owner's too.
  c.done("team_refresh");
  EXPECT_EQ(c.secret_of(on_c), renewed);
  EXPECT_TRUE(syncs(c, on_c));
  a.done("team_refresh");
  EXPECT_EQ(a.secret_of(inbox), renewed);
  EXPECT_TRUE(syncs(a, inbox));
}

TEST_F(SharedInboxes, UnsharingTakesTheInboxOffTeammatesAndLeavesItPersonalForTheOwner) {
  const Mailbox m = mailbox("Weekly report");
  Person a(fake, "ann@example.org");
  Person b(fake, "bob@example.org");
  const std::int64_t team = team_of(a, b);
  const std::int64_t inbox = dovecot_inbox(a, m, m.password);
  const std::string sync_id = account_of(a, inbox).sync_id;
  a.done("team_share_inbox", share(inbox));
  b.done("team_refresh");
  const std::int64_t copy = accounts_of(b, m.email).at(0).id;
  ASSERT_TRUE(syncs(b, copy));
  Draft d;
  d.account_id = copy;
  d.subject = "Half written";
  const std::int64_t draft = ok(store::insert_draft(b.store(), d));
  fs::create_directories(draft_dir(b.data_dir(), draft));
  testing::write_file(draft_dir(b.data_dir(), draft) / "note.txt", "attached");

  // Only those who manage the team here may take the inbox out: a member, a role this computer
  // does not know and a team it has not stored are refused before anything is sent or changed.
  const Account before = account_of(b, copy);
  const auto refused_on_b = [&] {
    fake.clear_log();
    expect_cloud(b.call("team_unshare_inbox", share(copy)), "team_not_allowed", kNotAllowed);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(account_of(b, copy), before);
  };
  refused_on_b();
  ASSERT_TRUE(store::save_team_info(b.store(), team, "Support", 1, "guest", 1, {}));
  refused_on_b();
  ASSERT_TRUE(store::wipe_team(b.store(), team));
  refused_on_b();
  b.done("team_refresh");

  // A vault too busy to take the change: the failure is the answer, and applying the vault again
  // takes the inbox back into the team.
  fake.force_team_vault_changed(8);
  auto busy = a.call("team_unshare_inbox", share(inbox));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind(), CoreError::Kind::Network);
  EXPECT_EQ(busy.error().text(), kBusy);
  EXPECT_TRUE(account_of(a, inbox).prefs.team_shared);
  EXPECT_EQ(account_of(a, inbox).sync_id, sync_id);
  EXPECT_TRUE(vault_now(a, team).inboxes.contains(sync_id));

  EXPECT_EQ(a.done("team_unshare_inbox", {{"account_id", inbox}, {"team_id", 999}}), (Json{{"shared", false}}));
  const Account own = account_of(a, inbox);
  EXPECT_FALSE(own.prefs.team_shared);
  EXPECT_EQ(own.prefs.team_id, 0);
  EXPECT_NE(own.sync_id, sync_id);
  EXPECT_EQ(own.sync_id.size(), 32u);
  EXPECT_EQ(a.secret_of(inbox), m.password);
  EXPECT_FALSE(vault_now(a, team).inboxes.contains(sync_id));

  b.done("team_refresh");
  EXPECT_FALSE(b.has_account(copy));
  EXPECT_FALSE(b.secret_of(copy));
  EXPECT_FALSE(fs::exists(draft_dir(b.data_dir(), draft)));
  EXPECT_EQ(testing::sql_value<std::int64_t>(b.store(), "SELECT count(*) FROM messages WHERE account_id = ?1", copy), 0);
  EXPECT_EQ(testing::sql_value<std::int64_t>(b.store(), "SELECT count(*) FROM drafts WHERE account_id = ?1", copy), 0);
  // Ann's own copy still reaches the mailbox.
  EXPECT_TRUE(syncs(a, inbox));
}

// ---------------------------------------------------------------- the vault alone

class TeamVaults : public ::testing::Test {
 protected:
  void TearDown() override { testing::expect_clean_wire(fake); }
  FakeAccountServer fake;
};

TEST_F(TeamVaults, AReadIsCheckedAgainstTheServersVersionAndTheHighestSeenHere) {
  Person a(fake, "ann@example.org");
  const std::int64_t team = testing::create_team(a);
  const team::TeamKey key = a.keys().at(0);
  const auto sealed = [&](std::int64_t version) {
    return ok(team::seal_record(key.key.reveal(), TeamVault{version, {}}, CoreError::invalid("unwritable")));
  };
  const std::string not_sent = "The account server didn't send the team's inboxes, so nothing was changed.";
  const std::string out_of_date = "The account server sent an out-of-date copy of the team's inboxes, so it was ignored.";
  struct Case {
    std::string name;
    std::int64_t seen;  // vault_seen before the read (only ever raised, so the rows go up)
    team::VaultReply reply;
    std::optional<std::int64_t> version;  // read as this version, else refused with `error`
    std::string error;
  };
  const std::vector<Case> cases = {
      {"never written", 0, {0, std::nullopt}, 0, ""},
      {"a version without its text", 0, {2, std::nullopt}, std::nullopt, not_sent},
      {"sealed 4, the server says 5", 0, {5, sealed(4)}, std::nullopt, out_of_date},
      {"sealed 5, the server says 5", 0, {5, sealed(5)}, 5, ""},
      {"sealed under another key", 0, {1, ok(crypto::vault_seal(crypto::random_hex(32), "{}"))}, std::nullopt,
       crypto::opening_error().message()},
      {"no vault inside", 0, {1, ok(crypto::vault_seal(key.key.reveal(), R"({"version":1})"))}, std::nullopt,
       "The team's inbox list could not be read."},
      {"no text after 3 was seen", 3, {0, std::nullopt}, std::nullopt, not_sent},
      {"5 after 6 was seen", 6, {5, sealed(5)}, std::nullopt, out_of_date},
      {"6 after 6 was seen", 6, {6, sealed(6)}, 6, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(store::set_team_vault_seen(a.store(), team, c.seen));
    auto read = team::read_team_vault(a.s(), key, c.reply);
    if (c.version) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(read->version, *c.version);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), c.error);
    }
  }
}

TEST_F(TeamVaults, SharingGivesUpAfterEightRefusalsAndIsRefusedWithoutATeamOrAPassword) {
  Person a(fake, "ann@example.org");
  const std::int64_t lonely = personal_inbox(a, "help@example.org", "help-secret");
  expect_cloud(a.call("team_share_inbox", share(lonely)), "no_team", "You're not in a team on this device.");
  auto personal = a.call("team_unshare_inbox", share(lonely));
  ASSERT_FALSE(personal);
  EXPECT_EQ(personal.error(), CoreError::invalid("This inbox isn't shared with your team."));

  testing::create_team(a);
  const std::int64_t no_password = personal_inbox(a, "sales@example.org", "x");
  ASSERT_TRUE(a.secrets->remove(secrets::account_secret(no_password)));
  fake.clear_log();
  auto missing = a.call("team_share_inbox", share(no_password));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CoreError::secret("This inbox's password is missing."));
  EXPECT_TRUE(fake.requests().empty());

  fake.force_team_vault_changed(8);
  fake.clear_log();
  auto busy = a.call("team_share_inbox", share(lonely));
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind(), CoreError::Kind::Network);
  EXPECT_EQ(busy.error().text(), kBusy);
  EXPECT_EQ(vault_puts(fake), 8);
  EXPECT_FALSE(account_of(a, lonely).prefs.team_shared);

  fake.force_team_vault_changed(7);
  fake.clear_log();
  EXPECT_EQ(a.done("team_share_inbox", share(lonely)), (Json{{"shared", true}}));
  EXPECT_EQ(vault_puts(fake), 8);
  EXPECT_TRUE(account_of(a, lonely).prefs.team_shared);
}

TEST_F(TeamVaults, TwoAdminsSharingAtOnceBothEndUpListed) {
  Person a(fake, "ann@example.org");
  Person b(fake, "bob@example.org");
  const std::int64_t team = testing::create_team(a);
  b.done("team_join", {{"code", testing::invite_code(a, team, "admin")}});
  const std::int64_t help = personal_inbox(a, "help@example.org", "help-secret");
  const std::int64_t sales = personal_inbox(b, "sales@example.org", "sales-secret");

  // Bob's share lands between Ann's read of the vault and her write.
  fake.after_next_team_vault_read([&] { b.done("team_share_inbox", share(sales)); });
  fake.clear_log();
  a.done("team_share_inbox", share(help));
  EXPECT_EQ(vault_puts(fake), 3);  // Bob's, Ann's refused one, Ann's again
  const TeamVault vault = vault_now(a, team);
  EXPECT_EQ(vault.version, 2);
  EXPECT_TRUE(vault.inboxes.contains(account_of(a, help).sync_id));
  EXPECT_TRUE(vault.inboxes.contains(account_of(b, sales).sync_id));
}

TEST_F(TeamVaults, AnInboxOfATeamNotKnownYetFindsItsTeamOrGoes) {
  Person d(fake, "dan@example.org");
  const std::int64_t one = testing::create_team(d, "One");
  const std::int64_t two = testing::create_team(d, "Two");
  const std::int64_t three = testing::create_team(d, "Three");
  // As the personal vault leaves an inbox another of the person's computers moved into a team.
  const auto unknown_team = [&](const std::string& email) {
    const std::int64_t id = personal_inbox(d, email, "secret-of-" + email);
    Account a = account_of(d, id);
    a.prefs.team_shared = true;
    a.prefs.team_id = 0;
    EXPECT_TRUE(store::save_account(d.store(), a));
    return id;
  };
  const auto list_in = [&](std::int64_t team, std::int64_t id) {
    const Account a = account_of(d, id);
    ASSERT_TRUE(team::change_team_vault(d.s(), team, {a.sync_id, ok(team::team_inbox_entry(d.s(), a))}));
  };
  const std::int64_t listed_twice = unknown_team("x@example.org");
  const std::int64_t listed_nowhere = unknown_team("y@example.org");
  const std::int64_t listed_here = unknown_team("v@example.org");
  list_in(two, listed_twice);
  list_in(three, listed_twice);
  list_in(one, listed_here);

  EXPECT_TRUE(ok(team::team_vault_apply(d.s(), one)));
  EXPECT_EQ(account_of(d, listed_twice).prefs.team_id, two);  // the first other team that lists it
  EXPECT_FALSE(d.has_account(listed_nowhere));  // every other vault was read
  EXPECT_EQ(account_of(d, listed_here).prefs.team_id, one);

  // While one other vault cannot be read, an inbox none of the others lists stays.
  const Json garbled{{"blob", "not sealed"}, {"expected_version", fake.team(three)->vault_version}};
  ASSERT_TRUE(identity::cloud_send_for_team<Json>(d.s(), "PUT", "/team/vault", three, &garbled));
  const std::int64_t unsure = unknown_team("z@example.org");
  EXPECT_FALSE(ok(team::team_vault_apply(d.s(), one)));
  EXPECT_TRUE(d.has_account(unsure));
  EXPECT_EQ(account_of(d, unsure).prefs.team_id, 0);

  // On a computer holding one team's key, such an inbox belongs to its first team.
  Person e(fake, "eve@example.org");
  const std::int64_t only = testing::create_team(e);
  const std::int64_t gone = personal_inbox(e, "w@example.org", "w-secret");
  Account w = account_of(e, gone);
  w.prefs.team_shared = true;
  ASSERT_TRUE(store::save_account(e.store(), w));
  EXPECT_TRUE(ok(team::team_vault_apply(e.s(), only)));
  EXPECT_FALSE(e.has_account(gone));
}

TEST_F(TeamVaults, AnOAuthInboxKeepsItsOwnTokenUnlessTheVaultsEntryIsNewer) {
  Person a(fake, "ann@example.org");
  Person b(fake, "bob@example.org");
  const std::int64_t team = testing::create_team(a);
  b.done("team_join", {{"code", testing::invite_code(a, team)}});
  const std::int64_t inbox = personal_inbox(a, "team@outlook.example", "rt-ann");
  Account oauth = account_of(a, inbox);
  oauth.auth = "microsoft";
  ASSERT_TRUE(store::save_account(a.store(), oauth));
  a.done("team_share_inbox", share(inbox));
  b.done("team_refresh");
  const Account copy = accounts_of(b, "team@outlook.example").at(0);
  EXPECT_EQ(b.secret_of(copy.id), "rt-ann");
  // Bob's computer renewed the token since.
  ASSERT_TRUE(b.secrets->set(secrets::account_secret(copy.id), "rt-bob"));

  const auto publish = [&](std::int64_t updated_at, const std::string& name, const std::string& token) {
    TeamInbox entry = ok(team::team_inbox_entry(a.s(), account_of(a, inbox)));
    entry.updated_at = updated_at;
    entry.display_name = name;
    entry.secret = SecretText(token);
    ASSERT_TRUE(team::change_team_vault(a.s(), team, {copy.sync_id, entry}));
    b.done("team_refresh");
  };
  // Not newer than Bob's copy: his token stays, with or without other changes.
  publish(copy.settings_updated_at, copy.display_name, "rt-old");
  EXPECT_EQ(b.secret_of(copy.id), "rt-bob");
  publish(copy.settings_updated_at, "Team desk", "rt-old");
  EXPECT_EQ(account_of(b, copy.id).display_name, "Team desk");
  EXPECT_EQ(b.secret_of(copy.id), "rt-bob");
  // Newer: the vault's token is taken.
  publish(copy.settings_updated_at + 10, "Team desk", "rt-new");
  EXPECT_EQ(b.secret_of(copy.id), "rt-new");
  EXPECT_EQ(account_of(b, copy.id).settings_updated_at, copy.settings_updated_at + 10);
}

TEST(TeamInboxForm, ItsPrintedFormHidesTheSecret) {
  TeamInbox entry;
  entry.email = "help@example.org";
  entry.secret = SecretText("door-key-7");
  std::ostringstream out;
  out << entry;
  EXPECT_EQ(out.str().find("door-key-7"), std::string::npos);
  EXPECT_NE(out.str().find("help@example.org"), std::string::npos);
}

}  // namespace
}  // namespace velmio
