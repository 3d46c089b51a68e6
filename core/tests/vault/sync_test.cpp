// The vault sync between two computers of one person: two engines, each on its own encrypted
// store on disk with its own secret store, signed in to one fake account server on loopback
// (its vault endpoints keep the version check). Accounts are compared as records and secrets;
// no mail server is needed.
#include "vault/sync.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "engine/engine.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/settings.h"
#include "store/store.h"
#include "store/team.h"
#include "support/fake_account_server.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "team/inboxes.h"
#include "team/keys.h"
#include "vault/document.h"

namespace velmio {
namespace {

using testing::FakeAccountServer;
using testing::get_setting;
using testing::kKeyA;
using testing::kKeyB;
using testing::ok;
using vault::TeamKey;
using vault::Vault;

// Every computer's device, its stored identity and the seeded vault use this one address, which is
// what makes the computers share a vault.
constexpr const char* kMe = "me@example.org";
// Compared with EXPECT_EQ as the whole message, where other error texts here are only searched for
// as a part. Any change of wording breaks those checks.
const std::string kOutOfDate = "The account server sent an out-of-date copy of your account list, so it was ignored.";

// `at` is the time that decides between keys: the later of two keys for one team wins, and a leave
// noted later than a key removes it.
TeamKey key(std::int64_t team, const std::string& text, std::int64_t at) { return TeamKey{team, SecretText(text), at}; }

// One of the person's computers: an engine over an encrypted store on disk, signed in to the
// fake as a device of kMe and linked (state "ready", the vault key held).
class Computer {
 public:
  // Failures throw because gtest's ASSERT macros return from the function and so cannot be used in
  // a constructor. The order matters: the store moves into the engine, and the identity is then
  // saved through the engine's store.
  Computer(FakeAccountServer& fake, const std::string& name, const std::string& vault_key,
           const std::string& state = "ready")
      : secrets(std::make_shared<testing::MemorySecretStore>()) {
    auto store = Store::open_with_key(dir_ / "mail.db", kKeyA);
    if (!store) throw std::runtime_error(store.error().message());
    Host host;
    host.data_dir = dir_.path();
    engine = std::make_unique<Engine>(std::move(*store), secrets, std::move(host));
    if (!engine->with_cloud(fake.base(), name)) throw std::runtime_error("with_cloud");
    // The same token goes to the fake and into the secret store; it is unique per computer because
    // the name is part of it.
    const std::string token = "sess-" + name;
    const std::int64_t device = fake.seed_device(kMe, token);
    secrets->items["session"] = token;
    secrets->items["vault-key"] = vault_key;
    // `this->store()` is needed because the local `store` hides the method and has already been
    // moved from.
    if (!store::save_identity(this->store(), kMe, device, name, state)) throw std::runtime_error("identity");
  }

  const Store& store() const { return engine->store(); }
  Services s() { return engine->services(); }
  // Goes through the engine's command, so a failed run comes back as an error in the Result for
  // tests that expect one.
  Result<Json> sync() { return engine->call("vault_sync", Json::object()); }
  // A run that must work; its "changed".
  bool synced() {
    // A failed run is recorded as a test failure and then returns false. EXPECT_FALSE(synced())
    // therefore cannot pass quietly on an error, and callers may ignore the returned value when
    // they only need the run to succeed.
    auto r = sync();
    EXPECT_TRUE(r) << r.error().message();
    return r && r->at("changed").get<bool>();
  }

  // A personal account with its secret, its settings last changed at `at`.
  std::int64_t add(const std::string& email, const std::string& sync_id, const std::string& secret,
                   std::int64_t at = 100) {
    // The insert takes only the incoming mail settings and the sync id; the rest is set on the
    // returned record and saved by a second call. The default time of 100 is earlier than the 200
    // and 300 used by the edits below, so those edits win over it.
    auto a = ok(store::insert_account_with_sync_id(store(), email, "Name of " + email, "imap.example.org", 993,
                                                   Security::Tls, email, sync_id));
    a.smtp_host = "smtp.example.org";
    a.smtp_port = 465;
    a.settings_updated_at = at;
    a.prefs.aliases = {Addr{"", "alias-" + email}};
    EXPECT_TRUE(store::save_account(store(), a));
    // Secrets are filed under the local row id, not the sync id, so a test must look the account
    // up on each computer before asking for its secret.
    secrets->items[secrets::account_secret(a.id)] = secret;
    return a.id;
  }
  // Edits the account's name (and its secret, when given) at `at`.
  void edit(const std::string& sync_id, const std::string& name, std::int64_t at,
            const std::optional<std::string>& secret = std::nullopt) {
    // The ASSERTs end only this helper; the calling test goes on after a failure.
    auto a = account(sync_id);
    ASSERT_TRUE(a);
    a->display_name = name;
    // The time is given by the test, not taken from a clock, so which edit is later is fixed by
    // the numbers.
    a->settings_updated_at = at;
    ASSERT_TRUE(store::save_account(store(), *a));
    if (secret) secrets->items[secrets::account_secret(a->id)] = *secret;
  }
  std::vector<Account> accounts() const { return ok(store::list_accounts(store())); }
  std::optional<Account> account(const std::string& sync_id) const {
    // Returns a copy of the record, so changing it has no effect until it is passed to
    // save_account.
    for (Account& a : accounts())
      if (a.sync_id == sync_id) return a;
    return std::nullopt;
  }
  std::optional<std::string> secret_of(std::int64_t account_id) const {
    // A missing entry gives nullopt while an empty secret would give an empty string, so
    // EXPECT_FALSE on the result proves that the entry itself is gone.
    auto it = secrets->items.find(secrets::account_secret(account_id));
    return it == secrets->items.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::vector<TeamKey> team_keys() const { return ok(team::team_keys(*secrets, store())); }

  std::shared_ptr<testing::MemorySecretStore> secrets;
  std::unique_ptr<Engine> engine;

 private:
  testing::TempDir dir_{"velmio-vault"};
};

// The fake with an empty vault at version 1, and computers A and B of the one person.
struct World {
  // The members are built before this body runs, so both computers already exist, but neither has
  // synced when the vault is seeded. The version is written both inside the sealed document and
  // beside it, and the two must agree to be accepted.
  World() {
    Vault empty;
    empty.version = 1;
    fake.seed_vault(kMe, {1, ok(vault::seal_vault(key, empty))});
  }
  // The server's copy, opened.
  Vault server_copy() {
    // Reads the fake's stored blob directly, past the engines and their version check, so looking
    // at the copy adds no run and moves no computer's applied version.
    auto stored = fake.vault(kMe);
    EXPECT_TRUE(stored);
    auto opened = ok(crypto::vault_open(key, stored->blob));
    auto v = vault::read_vault_text(opened);
    EXPECT_TRUE(v);
    return v ? *v : Vault{};
  }
  // Another computer's write: `v` stored as the next version.
  void put_copy(Vault v) {
    // Raises the number inside the document together with the one beside it; with version 2
    // stored, `v` becomes version 3 in both places. Without this a reader would refuse the copy as
    // out of date before merging it. The stored copy is replaced without an expected version.
    v.version = fake.vault(kMe)->version + 1;
    fake.seed_vault(kMe, {v.version, ok(vault::seal_vault(key, v))});
  }
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    // Lists everything logged since the last clear_log, in order, so comparing the whole list also
    // proves that no further request was sent.
    for (const auto& r : fake.requests()) out.push_back(r.method + " " + r.path);
    return out;
  }

  // Declaration order matters: the computers are constructed from `fake` and `key`, which must
  // come first. Destruction runs the other way, so both engines are gone before the server they
  // talk to.
  FakeAccountServer fake;
  std::string key = crypto::random_hex(32);
  Computer a{fake, "A", key};
  Computer b{fake, "B", key};
};

TEST(VaultSync, TwoComputers) {
  struct Scenario {
    const char* name;
    std::function<void(World&)> run;
  };
  // Each scenario gets a World of its own, so versions, accounts and secrets never carry over.
  // `synced` returns whether the run changed anything on that computer, not whether it wrote to
  // the server.
  const Scenario scenarios[] = {
      {"an account added on A appears on B with its secret",
       [](World& w) {
         w.a.add("ann@example.org", "s-ann", "pw-ann");
         // A writes its new account to the server here, yet nothing on A itself changes, hence
         // false.
         EXPECT_FALSE(w.a.synced());
         EXPECT_TRUE(w.b.synced());
         auto on_b = w.b.account("s-ann");
         ASSERT_TRUE(on_b);
         EXPECT_EQ(on_b->email, "ann@example.org");
         EXPECT_EQ(on_b->display_name, "Name of ann@example.org");
         EXPECT_EQ(on_b->smtp_port, 465);
         EXPECT_EQ(on_b->settings_updated_at, 100);
         EXPECT_EQ(on_b->prefs.aliases, (std::vector<Addr>{{"", "alias-ann@example.org"}}));
         EXPECT_EQ(w.b.secret_of(on_b->id), "pw-ann");
         // Nothing new the next time round: no account changes and nothing is written.
         w.fake.clear_log();
         EXPECT_FALSE(w.b.synced());
         EXPECT_EQ(w.requests(), (std::vector<std::string>{"GET /vault"}));
       }},
      {"edited on both: the later settings time wins on both, with its secret",
       [](World& w) {
         w.a.add("ann@example.org", "s-ann", "pw-ann");
         w.a.synced();
         w.b.synced();
         // A's edit at 200 reaches the server first. B's at 300 is later, so B keeps its own and
         // writes it, and A needs a second run to take over the name and password.
         w.a.edit("s-ann", "From A", 200);
         w.b.edit("s-ann", "From B", 300, "pw-new");
         w.a.synced();
         EXPECT_FALSE(w.b.synced());  // B's copy is the later one: nothing changes on B
         EXPECT_TRUE(w.a.synced());
         for (Computer* c : {&w.a, &w.b}) {
           auto a = c->account("s-ann");
           ASSERT_TRUE(a);
           EXPECT_EQ(a->display_name, "From B");
           EXPECT_EQ(c->secret_of(a->id), "pw-new");
         }
       }},
      {"edited on both at the same time: each keeps its own, the copy follows the last writer",
       [](World& w) {
         w.a.add("ann@example.org", "s-ann", "pw-ann");
         w.a.synced();
         w.b.synced();
         // With 200 on both sides neither edit is later, so no run replaces a local record. Each
         // run writes its own version instead: From A, then From B, then From A again, which is
         // what the server holds at the end.
         w.a.edit("s-ann", "From A", 200);
         w.b.edit("s-ann", "From B", 200);
         w.a.synced();
         EXPECT_FALSE(w.b.synced());
         EXPECT_FALSE(w.a.synced());
         EXPECT_EQ(w.a.account("s-ann")->display_name, "From A");
         EXPECT_EQ(w.b.account("s-ann")->display_name, "From B");
         EXPECT_EQ(w.server_copy().entries.at("s-ann").display_name, "From A");
       }},
      {"removed on A: gone from B with its secret, and never back from an older copy",
       [](World& w) {
         w.a.add("ann@example.org", "s-ann", "pw-ann");
         w.a.synced();
         w.b.synced();
         // Taken before the removal, so this copy still has the entry and no record that it was
         // removed.
         const Vault before = w.server_copy();
         // The row id has to be kept now; once the account is gone from B there is no record left
         // to find its secret by.
         const std::int64_t on_b = w.b.account("s-ann")->id;
         // The command pushes the removal itself.
         ASSERT_TRUE(w.a.engine->call("remove_account", Json{{"account_id", w.a.account("s-ann")->id}}));
         EXPECT_TRUE(w.server_copy().removed.contains("s-ann"));
         EXPECT_TRUE(w.b.synced());
         EXPECT_FALSE(w.b.account("s-ann"));
         EXPECT_FALSE(w.b.secret_of(on_b));
         EXPECT_TRUE(ok(store::tombstones(w.b.store())).contains("s-ann"));
         // A computer that never heard of the removal writes its older content again.
         w.put_copy(before);
         EXPECT_FALSE(w.b.synced());
         EXPECT_FALSE(w.b.account("s-ann"));
         const Vault after = w.server_copy();
         EXPECT_FALSE(after.entries.contains("s-ann"));
         EXPECT_TRUE(after.removed.contains("s-ann"));
       }},
      {"the same mailbox added on both before they met: one account under the smaller sync id",
       [](World& w) {
         // A uploads the account as sync-b. B holds the same mailbox as sync-a, the smaller id, so
         // it keeps that and replaces the entry. A's second run then takes over sync-a. Changing
         // the id does not count as a change, so all three runs return false.
         w.a.add("x@example.org", "sync-b", "pw-from-a");
         w.b.add("x@example.org", "sync-a", "pw-from-b");
         EXPECT_FALSE(w.a.synced());
         EXPECT_FALSE(w.b.synced());
         EXPECT_FALSE(w.a.synced());
         for (Computer* c : {&w.a, &w.b}) {
           const auto accounts = c->accounts();
           ASSERT_EQ(accounts.size(), 1u);
           EXPECT_EQ(accounts[0].sync_id, "sync-a");
           EXPECT_TRUE(c->secret_of(accounts[0].id));
         }
         // Both accounts have the settings time 100, so neither is later and A keeps its own
         // password under the new id.
         EXPECT_EQ(w.a.secret_of(w.a.accounts()[0].id), "pw-from-a");
         const Vault copy = w.server_copy();
         EXPECT_EQ(copy.entries.size(), 1u);
         EXPECT_TRUE(copy.entries.contains("sync-a"));
       }},
      {"a followable setting changed on A reaches B",
       [](World& w) {
         // The command notes the change, which pushes it.
         ASSERT_TRUE(w.a.engine->call("set_setting", Json{{"key", "quote"}, {"value", "off"}}));
         EXPECT_EQ(w.server_copy().settings.at("quote"), "off");
         EXPECT_TRUE(w.b.synced());
         EXPECT_EQ(get_setting(w.b.store(), "quote"), "off");
       }},
      {"only the change times differ: nothing applied, the times stored",
       [](World& w) {
         testing::put_setting(w.b.store(), "quote", "off");
         w.b.synced();
         // Kept to compare later: taking over times alone must not look like a setting changed on
         // this computer.
         const auto noted = get_setting(w.b.store(), "settings_changed_at");
         Vault copy = w.server_copy();
         // The times travel as JSON text inside an ordinary setting. B already has "off" for
         // quote, so this copy brings a later time but no new value.
         copy.settings["shared:key_times"] = R"({"quote":4000000000})";
         w.put_copy(copy);
         EXPECT_FALSE(w.b.synced());
         // A missing setting is parsed as an empty object, so the check below fails with 0 instead
         // of the parse throwing.
         const Json times = Json::parse(get_setting(w.b.store(), "shared:key_times").value_or("{}"));
         EXPECT_EQ(times.value("quote", std::int64_t{0}), 4'000'000'000);
         EXPECT_EQ(get_setting(w.b.store(), "settings_changed_at"), noted);
       }},
      {"a team left on A after B's key: B's key, shared inbox and team rows go",
       [](World& w) {
         // Both keys date from 100. The leave of team 9 at 200 is later than its key, so that key
         // goes; team 4 has no leave and its key must stay.
         ASSERT_TRUE(team::set_team_keys(*w.b.secrets, {key(9, kKeyA, 100), key(4, kKeyB, 100)}));
         const std::int64_t shared = w.b.add("team@example.org", "s-team", "pw-team");
         Account inbox = *w.b.account("s-team");
         inbox.prefs.team_shared = true;
         // Ties the inbox to team 9, the team that is left; an inbox of another team is not
         // covered by the leave.
         inbox.prefs.team_id = 9;
         ASSERT_TRUE(store::save_account(w.b.store(), inbox));
         ASSERT_TRUE(store::save_team_info(w.b.store(), 9, "Nine", 1, "member", 1, {}));
         // A holds no key for team 9, only the note that it was left. That note alone, carried by
         // the vault, has to clear B.
         ASSERT_TRUE(team::set_teams_left(w.a.store(), {{9, 200}}));
         w.a.synced();
         w.b.synced();
         EXPECT_EQ(w.b.team_keys(), (std::vector<TeamKey>{key(4, kKeyB, 100)}));
         EXPECT_FALSE(w.b.account("s-team"));
         EXPECT_FALSE(w.b.secret_of(shared));
         EXPECT_FALSE(ok(store::team_info(w.b.store(), 9)));
         // B stores the leave with its time as well, so it can judge a key that turns up later.
         EXPECT_EQ(ok(team::teams_left(w.b.store())), (team::TeamsLeft{{9, 200}}));
       }},
      {"a key received after the leave survives it",
       [](World& w) {
         // The key's time of 300 is after the leave at 200, as when a person joins the team again.
         // The leave does not touch it, and A's second run brings the key to A, which had noted
         // the leave.
         ASSERT_TRUE(team::set_team_keys(*w.b.secrets, {key(9, kKeyA, 300)}));
         ASSERT_TRUE(team::set_teams_left(w.a.store(), {{9, 200}}));
         w.a.synced();
         w.b.synced();
         w.a.synced();
         for (Computer* c : {&w.a, &w.b}) EXPECT_EQ(c->team_keys(), (std::vector<TeamKey>{key(9, kKeyA, 300)}));
       }},
      {"two keys for one team: the later one wins on both",
       [](World& w) {
         ASSERT_TRUE(team::set_team_keys(*w.a.secrets, {key(5, kKeyA, 100)}));
         ASSERT_TRUE(team::set_team_keys(*w.b.secrets, {key(5, kKeyB, 200)}));
         // A uploads the key from 100, B keeps its own from 200 and replaces the uploaded one, and
         // A fetches that on its second run. With only one run each, A would still hold the older
         // key.
         w.a.synced();
         w.b.synced();
         w.a.synced();
         for (Computer* c : {&w.a, &w.b}) EXPECT_EQ(c->team_keys(), (std::vector<TeamKey>{key(5, kKeyB, 200)}));
       }},
      {"an inbox moved into a team on A becomes team-shared on B and leaves the vault",
       [](World& w) {
         w.a.add("ann@example.org", "s-ann", "pw-ann");
         w.a.synced();
         w.b.synced();
         Account moved = *w.a.account("s-ann");
         moved.prefs.team_shared = true;
         ASSERT_TRUE(store::save_account(w.a.store(), moved));
         // Saving the flag is not enough: this note is what tells the other computers that the
         // entry left the vault by moving to a team, so they keep the account instead of losing
         // it.
         ASSERT_TRUE(team::note_team_moved(w.a.s(), "s-ann"));
         w.a.synced();
         EXPECT_TRUE(w.b.synced());
         auto on_b = w.b.account("s-ann");
         ASSERT_TRUE(on_b);
         EXPECT_TRUE(on_b->prefs.team_shared);
         // A set no team id either, so B knows the inbox is shared but has no team for it.
         EXPECT_EQ(on_b->prefs.team_id, 0);
         const Vault copy = w.server_copy();
         EXPECT_FALSE(copy.entries.contains("s-ann"));
         EXPECT_TRUE(copy.team_moved.contains("s-ann"));
       }},
      {"a team-shared inbox never enters the vault and no personal removal deletes it",
       [](World& w) {
         const std::int64_t id = w.b.add("team@example.org", "s-team", "pw-team");
         Account inbox = *w.b.account("s-team");
         inbox.prefs.team_shared = true;
         inbox.prefs.team_id = 3;
         ASSERT_TRUE(store::save_account(w.b.store(), inbox));
         Vault copy = w.server_copy();
         // Plants a removal for the very sync id of the shared inbox. The run must leave the
         // account and its secret alone, and must not upload the inbox as an entry either.
         copy.removed["s-team"] = 50;
         w.put_copy(copy);
         EXPECT_FALSE(w.b.synced());
         EXPECT_TRUE(w.b.account("s-team"));
         EXPECT_EQ(w.b.secret_of(id), "pw-team");
         EXPECT_FALSE(w.server_copy().entries.contains("s-team"));
       }},
  };
  for (const Scenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.name);
    // An ASSERT that fails inside a scenario returns only from its lambda, so the check of the
    // fake's problems and the remaining scenarios still run.
    World w;
    scenario.run(w);
    EXPECT_TRUE(w.fake.problems().empty()) << w.fake.problems().front();
  }
}

class VaultSyncRun : public ::testing::Test {
 protected:
  World w;
};

TEST_F(VaultSyncRun, NothingIsSentUntilThisComputerIsLinked) {
  for (const char* state : {"needs_setup", "linking"}) {
    SCOPED_TRACE(state);
    // This computer holds the right vault key and a valid session, so the state is the only thing
    // that can hold the run back. The result is a plain "nothing changed", not an error.
    Computer c{w.fake, std::string("C-") + state, w.key, state};
    w.fake.clear_log();
    auto r = c.sync();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(*r, (Json{{"changed", false}}));
    EXPECT_TRUE(w.fake.requests().empty());
  }
}

TEST_F(VaultSyncRun, TheWriteNamesTheVersionItReadAndTheNextRunWritesNothing) {
  w.a.add("ann@example.org", "s-ann", "pw-ann");
  w.fake.clear_log();
  ASSERT_FALSE(w.a.synced());
  const auto sent = w.fake.requests();
  ASSERT_EQ(w.requests(), (std::vector<std::string>{"GET /vault", "PUT /vault"}));
  const Json body = Json::parse(sent[1].body);
  // Checked on the raw text because the parsed object would not show that "blob" comes first in
  // the body.
  EXPECT_EQ(sent[1].body.find(R"({"blob":")"), 0u);
  // The World's vault starts at version 1. A reads 1 and names it in the write, the server stores
  // version 2, and A records 2 as applied.
  EXPECT_EQ(body.at("expected_version"), 1);
  EXPECT_EQ(w.server_copy().version, 2);
  EXPECT_EQ(ok(store::vault_version(w.a.store())), 2);

  // The same copy again: read, merged, found the same; the applied version still follows the
  // server's.
  w.put_copy(w.server_copy());  // another computer stored the same content as version 3
  w.fake.clear_log();
  EXPECT_FALSE(w.a.synced());
  EXPECT_EQ(w.requests(), (std::vector<std::string>{"GET /vault"}));
  EXPECT_EQ(ok(store::vault_version(w.a.store())), 3);
}

TEST_F(VaultSyncRun, AClashIsTriedAgainAtOnceFiveTimesInAll) {
  w.a.add("ann@example.org", "s-ann", "pw-ann");
  // Each attempt is one GET and one PUT, so five refused writes make 10 requests before the run
  // gives up with an error.
  w.fake.force_vault_changed(5);
  auto refused = w.a.sync();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "network");
  EXPECT_NE(refused.error().message().find("Your devices are changing accounts at the same time. Try again shortly."),
            std::string::npos);
  EXPECT_EQ(w.fake.requests().size(), 10u);

  w.fake.clear_log();
  // Four refusals leave the fifth attempt to succeed. It takes 10 requests again, but now the
  // account that stayed on A reaches the server.
  w.fake.force_vault_changed(4);
  EXPECT_FALSE(w.a.synced());
  EXPECT_EQ(w.fake.requests().size(), 10u);
  EXPECT_TRUE(w.server_copy().entries.contains("s-ann"));
}

TEST_F(VaultSyncRun, ChangedStaysTrueWhenALaterAttemptChangesNothing) {
  w.a.add("ann@example.org", "s-ann", "pw-ann");
  w.a.synced();
  // Set only after A's run, or A's own write would be the one refused.
  w.fake.force_vault_changed(1);
  w.b.add("bob@example.org", "s-bob", "pw-bob");  // B has something to write
  w.fake.clear_log();
  EXPECT_TRUE(w.b.synced());  // the first attempt added Ann here; the second added nothing more
  EXPECT_EQ(w.requests(), (std::vector<std::string>{"GET /vault", "PUT /vault", "GET /vault", "PUT /vault"}));
  EXPECT_TRUE(w.b.account("s-ann"));
}

TEST_F(VaultSyncRun, AnOlderCopyThanTheAppliedOneChangesNothing) {
  Vault newer;
  newer.entries.emplace("s-new", vault::VaultEntry{"n@example.org", "N", "imap.example.org", 993, Security::Tls,
                                                   "n", SecretText("pw"), "", 0, SmtpSecurity::Tls, "", 5, {}, "password"});
  w.put_copy(newer);  // version 2
  // The copy is sound in itself, version 2 inside and out; it is refused only because this
  // computer claims to have applied version 3. The entry is there so that a wrongly applied copy
  // would show up as an account.
  ASSERT_TRUE(store::set_vault_version(w.b.store(), 3));
  w.fake.clear_log();
  auto r = w.b.sync();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kOutOfDate);
  EXPECT_TRUE(w.b.accounts().empty());
  EXPECT_EQ(w.requests(), (std::vector<std::string>{"GET /vault"}));
  EXPECT_EQ(ok(store::vault_version(w.b.store())), 3);
}

TEST_F(VaultSyncRun, TheVersionsAReplyMustCarry) {
  ASSERT_TRUE(store::set_vault_version(w.b.store(), 5));
  // Builds a reply whose outer number and sealed document number can differ, and hands it to
  // read_vault without a server.
  auto reply = [&](std::int64_t reply_version, std::int64_t document_version) {
    Vault v;
    v.version = document_version;
    return vault::VaultReply{reply_version, ok(vault::seal_vault(w.key, v))};
  };
  struct Case {
    const char* name;
    std::int64_t reply_version, document_version;
    bool accepted;
  };
  const Case cases[] = {
      {"the applied version", 5, 5, true},
      {"a newer version", 6, 6, true},
      {"below the applied version", 4, 4, false},
      {"an old document under a new number", 6, 5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = vault::read_vault(w.b.store(), w.key, reply(c.reply_version, c.document_version));
    if (c.accepted) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ((*read)->version, c.document_version);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), kOutOfDate);
    }
  }
  // No vault on the server is a success without a document, even though a version was applied
  // before.
  EXPECT_EQ(ok(vault::read_vault(w.b.store(), w.key, std::nullopt)), std::nullopt);
  // Reading does not move the applied version: it is still 5 although a reply with version 6 was
  // accepted above.
  EXPECT_EQ(ok(store::vault_version(w.b.store())), 5);
}

TEST_F(VaultSyncRun, WhatCannotBeOpenedOrReadEndsTheRun) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"no vault key here", [&] { w.b.secrets->items.erase("vault-key"); }, "This device's vault key is missing."},
      {"sealed under another key",
       [&] {
         // Both numbers say 2, so the version check has nothing to object to and only the key is
         // wrong.
         Vault v;
         v.version = 2;
         w.fake.seed_vault(kMe, {2, ok(vault::seal_vault(crypto::random_hex(32), v))});
       },
       "Encrypted data could not be opened. It may be damaged."},
      {"not a vault",
       [&] { w.fake.seed_vault(kMe, {2, ok(crypto::vault_seal(w.key, R"({"version":2,"entries":{}})"))}); },
       "The vault could not be read."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one World and run in order; each seeded vault replaces the one before it.
    c.arrange();
    auto r = w.b.sync();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message().find(c.message), std::string::npos) << r.error().message();
    // Puts back the key that the first case erased. Without it the later cases would stop at the
    // missing key and never reach their own error.
    w.b.secrets->items["vault-key"] = w.key;
  }
}

TEST_F(VaultSyncRun, RunsOfOneComputerTakeTurns) {
  w.a.add("ann@example.org", "s-ann", "pw-ann");
  w.fake.clear_log();
  std::vector<std::thread> runs;
  // Either thread may go first. Both run on the same computer with the same account, so the
  // expected requests do not depend on which one wins.
  for (int i = 0; i < 2; ++i) runs.emplace_back([&] { EXPECT_TRUE(w.a.sync()); });
  for (auto& t : runs) t.join();
  // One run wrote; the other, after it, found the server's copy the same. Without turns both
  // would read version 1 and one write would clash.
  EXPECT_EQ(w.requests(), (std::vector<std::string>{"GET /vault", "PUT /vault", "GET /vault"}));
}

}  // namespace
}  // namespace velmio
