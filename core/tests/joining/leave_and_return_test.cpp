// Getting back in and leaving against the fake account server on loopback, with engines on their
// own stores and secret stores standing for the person's computers: the recovery key, the fresh
// start, signing out with the computer remembered, erasing it and deleting the account.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "engine/engine.h"
#include "identity/identity.h"
#include "identity/kept.h"
#include "joining/leaving.h"
#include "secrets/secrets.h"
#include "settings/follow.h"
#include "store/accounts.h"
#include "store/settings.h"
#include "store/team.h"
#include "support/fake_account_server.h"
#include "support/memory_secret_store.h"
#include "support/service_computer.h"
#include "support/store_fixture.h"
#include "team/keys.h"
#include "team/records.h"

namespace velmio {
namespace {

using testing::CloudReply;
using testing::count_requests;
using testing::FakeAccountServer;
using testing::ok;

constexpr const char* kMe = "me@example.org";
// These texts are compared whole with what a call reports, so a change of wording in the engine
// has to be made here too.
const std::string kWrongKey = "That recovery key isn't right.";
const std::string kNotSignedIn = "Sign in to your Velmio account first.";
const std::string kCannotOpen = "Encrypted data could not be opened. It may be damaged.";
// CoreError::Network "unexpected reply" as the front end reads it.
const std::string kUnexpected = "Could not reach the mail server: unexpected reply";
const Json kSignedOut{{"state", "signed_out"}};

struct Computer : testing::ServiceComputer {
  using ServiceComputer::ServiceComputer;
  // For calls that must fail: gives the message, or an empty string if the call succeeded. The
  // text after EXPECT_FALSE is evaluated only when the check fails, which is when *r holds an
  // answer that can be printed.
  std::string refusal(std::string_view name, Json args = Json::object()) {
    auto r = call(name, std::move(args));
    EXPECT_FALSE(r) << name << " answered " << *r;
    return r ? "" : r.error().message();
  }
  // Hides the base class's sign_in and drops its answer. A test that needs the answer, such as the
  // return after a sign-out, calls ServiceComputer::sign_in by its full name.
  void sign_in(FakeAccountServer& fake) { ASSERT_TRUE(ServiceComputer::sign_in(fake, kMe)); }
  const Store& store() const { return engine->store(); }
  // Reads through the row without a check, so it needs a signed-in computer. Tests that sign out
  // or erase take the id beforehand, because the row is gone afterwards.
  std::int64_t id() const { return row()->device_id; }
  std::vector<std::string> emails() const {
    std::vector<std::string> out;
    for (const Account& a : ok(store::list_accounts(store()))) out.push_back(a.email);
    return out;
  }
  std::vector<identity::KeptDevice> kept() const { return ok(identity::kept_devices(*secrets)); }
  std::optional<std::string> setting(std::string_view key) const { return ok(store::setting(store(), key)); }
};

// An own inbox with one message and its password.
std::int64_t own_inbox(Computer& c, const std::string& email) {
  // The message lets a test see whether the mail stayed along with the account, and the password
  // is what allows the inbox into the vault: finish_setup leaves out accounts without one.
  const std::int64_t id = testing::add_account(c.store(), email, "imap.example.org");
  const std::int64_t folder = testing::add_folder(c.store(), id, "INBOX", "inbox");
  testing::add_message(c.store(), {.folder_id = folder, .thread_id = "t-" + email});
  c.secrets->items[secrets::account_secret(id)] = "pw-" + email;
  return id;
}

// A team's shared inbox on the computer, with the team's row.
void team_inbox(Computer& c, const std::string& email, std::int64_t team) {
  const std::int64_t id = own_inbox(c, email);
  Account a = ok(store::account(c.store(), id));
  // Starts as an own inbox, with its message and password, and becomes the team's through these
  // two prefs. Deleting the account tells the two kinds apart, while both look alike in the list
  // of addresses.
  a.prefs.team_shared = true;
  a.prefs.team_id = team;
  ASSERT_TRUE(store::save_account(c.store(), a));
  const std::vector<store::TeamPerson> people{{11, "ann@team.org", "owner"}};
  ASSERT_TRUE(store::save_team_info(c.store(), team, "Team", 11, "owner", 1, people));
}

// The first computer of the account with one own inbox; the recovery key of its vault.
std::string make_vault(FakeAccountServer& fake, Computer& a) {
  a.sign_in(fake);
  (void)own_inbox(a, "work@example.org");
  return a.answer("finish_setup").value("recovery_key", "");
}

struct AccountTest : ::testing::Test {
  // Every test starts with this computer ready, its vault on the server and the first recovery key
  // at hand. Other computers in the tests join the same account and start out linking.
  void SetUp() override { first_key = make_vault(fake, a); }

  FakeAccountServer fake;
  Computer a{fake, "Desk"};
  std::string first_key;
};

// ---- the recovery key

TEST_F(AccountTest, ANewRecoveryKeyReplacesTheOldOne) {
  const std::string before = fake.recovery(kMe)->auth_hash;
  const std::string key = a.answer("new_recovery_key").value("recovery_key", "");
  ASSERT_EQ(key.size(), 39u) << "eight groups of four: " << key;
  // Checks positions 4, 9, 14 and so on to 34, the seven hyphens between eight groups of four.
  for (std::size_t i = 4; i < key.size(); i += 5) EXPECT_EQ(key[i], '-') << key;
  EXPECT_NE(fake.recovery(kMe)->auth_hash, before);
  EXPECT_EQ(a.row()->state, "ready");

  Computer old(fake, "Old");
  old.sign_in(fake);
  // The old key is well formed, so it is sent and the server refuses it, since its record now
  // belongs to the new key. The computer stays linking and could try again.
  auto refused = old.call("link_with_recovery", {{"recovery_key", first_key}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), "wrong_recovery_key");
  EXPECT_EQ(old.row()->state, "linking");

  std::string lower = key;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string spaced = key;
  for (char& ch : spaced) ch = ch == '-' ? ' ' : ch;
  std::string bare;
  for (char ch : key) {
    if (ch != '-') bare += ch;
  }
  // The same key as shown, in small letters, with spaces for hyphens and with no separators. Each
  // must give the vault key the first computer already has: a new recovery key changes how that
  // key is reached, not the key itself.
  for (const std::string& typed : {key, lower, spaced, bare}) {
    Computer n(fake, "Laptop");
    n.sign_in(fake);
    EXPECT_EQ(n.answer("link_with_recovery", {{"recovery_key", typed}}), (Json{{"state", "ready"}})) << typed;
    EXPECT_EQ(n.secret("vault-key"), a.secret("vault-key")) << typed;
    EXPECT_FALSE(n.secret("link-keys")) << typed;
    EXPECT_EQ(n.emails(), std::vector<std::string>{"work@example.org"}) << "the vault's accounts: " << typed;
  }

  // These have 33, 31 and no characters instead of 32. The wrong length is noticed on the
  // computer, so no recovery request may go out. The log is cleared after the sign-in, which sends
  // requests of its own.
  for (const std::string& typed : {bare + "A", bare.substr(1), std::string()}) {
    Computer n(fake, "Laptop");
    n.sign_in(fake);
    fake.clear_log();
    EXPECT_EQ(n.refusal("link_with_recovery", {{"recovery_key", typed}}), kWrongKey) << typed;
    EXPECT_EQ(count_requests(fake, "POST", "/recovery"), 0u) << typed;
  }
  EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

TEST_F(AccountTest, ARecoveryKeyThatCannotBeMadeOrUsed) {
  const std::string record = fake.recovery(kMe)->auth_hash;
  // The PUT refused: the new key is lost and the old one still works.
  fake.script("PUT", "/recovery", {CloudReply::error(500, "server", "Broken.")});
  EXPECT_EQ(a.refusal("new_recovery_key"), "Broken.");
  // The server's hash is still that of the first key, so a person who wrote that key down loses
  // nothing by the failed attempt.
  EXPECT_EQ(fake.recovery(kMe)->auth_hash, record);

  // Without the vault key nothing is made or sent.
  const std::string vault_key = *a.secret("vault-key");
  // The recovery key seals the vault key, so without one there is nothing to seal. The value is
  // put back afterwards, which leaves the computer as the other steps expect it.
  a.secrets->items.erase("vault-key");
  fake.clear_log();
  EXPECT_EQ(a.refusal("new_recovery_key"), "Could not use the system keyring: This device's vault key is missing.");
  EXPECT_TRUE(fake.requests().empty());
  a.secrets->items["vault-key"] = vault_key;

  // Replies a linking computer cannot use leave it linking with nothing stored.
  const auto parts = ok(crypto::recovery_parts(first_key));
  struct Case {
    const char* what;
    CloudReply reply;
    std::string error;
  } cases[] = {
      {"no sealed key", CloudReply::json(200, {{"sealed", "x"}}), kUnexpected},
      {"a sealed key that is no text", CloudReply::json(200, {{"recovery_sealed", 5}}), kUnexpected},
      {"a sealed key that does not open", CloudReply::json(200, {{"recovery_sealed", "AAAA"}}), kCannotOpen},
      {"a damaged record: opens to no vault key",
       CloudReply::json(200, {{"recovery_sealed", ok(crypto::recovery_seal(parts.wrap, "not a vault key"))}}),
       kCannotOpen},
      {"the server refuses the proof", CloudReply::error(403, "wrong_recovery_key", kWrongKey), kWrongKey},
  };
  for (const auto& c : cases) {
    Computer n(fake, "Laptop");
    n.sign_in(fake);
    fake.script("POST", "/recovery", {c.reply});
    EXPECT_EQ(n.refusal("link_with_recovery", {{"recovery_key", first_key}}), c.error) << c.what;
    EXPECT_EQ(n.row()->state, "linking") << c.what;
    EXPECT_FALSE(n.secret("vault-key")) << c.what;
    EXPECT_TRUE(n.secret("link-keys")) << c.what;
  }
  // A number where text belongs is a malformed request, which has its own message and not the one
  // for a wrong key.
  EXPECT_EQ(a.call("link_with_recovery", {{"recovery_key", 5}}).error().message(), "Bad request.");
}

// ---- starting fresh

TEST_F(AccountTest, StartFreshByTheClock) {
  EXPECT_FALSE(settings::follows_you("fresh_due_at")) << "this computer's own reckoning";
  Computer n(fake, "Laptop");
  n.sign_in(fake);

  const std::int64_t before = identity::unix_now();
  const Json booked = n.answer("start_fresh");
  const std::int64_t after = identity::unix_now();
  ASSERT_EQ(booked.value("state", ""), "fresh_booked");
  const std::int64_t due = booked["due_at"].get<std::int64_t>();
  // 172800 seconds are 48 hours. The clock is read before and after the call, so the due time must
  // lie between the two readings plus 48 hours, however long the call took.
  EXPECT_GE(due, before + 172800);
  EXPECT_LE(due, after + 172800);
  EXPECT_EQ(n.setting("fresh_due_at"), std::to_string(due));

  struct Case {
    const char* what;
    // The field has three uses: no value leaves the setting alone, an empty string deletes it, and
    // other text is written as it stands.
    std::optional<std::string> stored;  // none: the booked value left alone
    Json due_at;
  } waiting[] = {
      {"the booked due time", std::nullopt, due},
      {"a due time passed", std::to_string(identity::unix_now() - 10), nullptr},
      {"a due time of now", std::to_string(identity::unix_now()), nullptr},
      {"not a number", std::string("soon"), nullptr},
      {"beyond 64 bits", std::string("99999999999999999999"), nullptr},
      {"absent", std::string(), nullptr},
  };
  for (const auto& c : waiting) {
    if (c.stored && c.stored->empty()) {
      ASSERT_TRUE(store::delete_setting(n.store(), "fresh_due_at"));
    } else if (c.stored) {
      ASSERT_TRUE(store::set_setting(n.store(), "fresh_due_at", *c.stored));
    }
    // The stored text is read before the call and compared after it. Being told to wait neither
    // repairs nor removes a bad value; it just leaves due_at null, and the state is fresh_waiting
    // in every case.
    const auto kept = n.setting("fresh_due_at");
    EXPECT_EQ(n.answer("start_fresh"), (Json{{"state", "fresh_waiting"}, {"due_at", c.due_at}})) << c.what;
    EXPECT_EQ(n.setting("fresh_due_at"), kept) << c.what << ": unchanged";
    EXPECT_EQ(n.row()->state, "linking") << c.what;
  }

  // Done: the old vault is gone and this computer makes the new one.
  ASSERT_TRUE(store::set_setting(n.store(), "fresh_due_at", std::to_string(due)));
  // Two computers are remembered here, for different addresses. The vault key kept for this
  // account belongs to the vault about to vanish, so that record must go and the other one must
  // stay.
  ASSERT_TRUE(
      identity::save_kept(*n.secrets, {{kMe, 1, crypto::random_hex(32), crypto::random_hex(32)},
                                       {"other@example.org", 2, crypto::random_hex(32), crypto::random_hex(32)}}));
  // Moves the fake server one second past the 48 hours. The reset goes through while the due time
  // stored here, put back above, is still ahead, so the server decides when the wait is over.
  fake.advance(172800 + 1);
  EXPECT_EQ(n.answer("start_fresh"), (Json{{"state", "needs_setup"}}));
  EXPECT_FALSE(n.setting("fresh_due_at"));
  ASSERT_EQ(n.kept().size(), 1u);
  EXPECT_EQ(n.kept()[0].email, "other@example.org");
  EXPECT_EQ(n.row()->state, "needs_setup");
  const Json setup = n.answer("finish_setup");
  EXPECT_EQ(setup.value("state", ""), "ready");
  EXPECT_TRUE(setup["recovery_key"].is_string());
  // The new vault counts from 1 again, and its key must differ from the first computer's, whose
  // vault no longer exists.
  EXPECT_EQ(fake.vault(kMe)->version, 1);
  EXPECT_NE(n.secret("vault-key"), a.secret("vault-key"));

  // Other failures pass unchanged; a reset answered without a row here changes nothing more.
  fake.script("POST", "/vault/reset", {CloudReply::error(500, "server", "Broken.")});
  EXPECT_EQ(n.refusal("start_fresh"), "Broken.");
  // Without the row there is nowhere to store a state. The reset still answers needs_setup, and it
  // must not create a row on the way.
  ASSERT_TRUE(store::clear_identity(n.store()));
  fake.script("POST", "/vault/reset", {CloudReply::json(200, {{"reset", true}})});
  EXPECT_EQ(n.answer("start_fresh"), (Json{{"state", "needs_setup"}}));
  EXPECT_FALSE(n.row());
}

// ---- signing out

TEST_F(AccountTest, SignOutRemembersAReadyComputer) {
  ASSERT_TRUE(store::set_setting(a.store(), "theme", "dark"));
  // Of the two settings, theme belongs to the look of this computer and survives the wipe, while
  // inbox_order goes. Having both shows that the wipe chooses by name.
  ASSERT_TRUE(store::set_setting(a.store(), "inbox_order", "[]"));
  const std::int64_t id = a.id();
  const std::string vault_key = *a.secret("vault-key");

  std::string first_pass;
  // The second round starts from a computer that has already come back once. It shows that
  // returning leaves it able to be remembered again, with the same device id and vault key but a
  // new pass.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(a.answer("sign_out"), kSignedOut) << round;
    const auto kept = a.kept();
    ASSERT_EQ(kept.size(), 1u) << round;
    EXPECT_EQ(kept[0].email, kMe);
    EXPECT_EQ(kept[0].device_id, id);
    EXPECT_EQ(kept[0].vault_key, vault_key);
    EXPECT_EQ(kept[0].pass.size(), 64u);
    EXPECT_NE(kept[0].pass, first_pass) << "a new pass each time";
    first_pass = kept[0].pass;
    // The pass itself stays on the computer and the server gets its hash, against which the next
    // sign-in is checked.
    EXPECT_EQ(fake.device(id)->return_hash, crypto::proof_hash(kept[0].pass));
    // This copy is wiped but its look and feel.
    EXPECT_FALSE(a.row());
    EXPECT_TRUE(a.emails().empty());
    EXPECT_EQ(ok(store::all_settings(a.store())), (std::map<std::string, std::string>{{"theme", "dark"}}));
    EXPECT_FALSE(a.secret("session") || a.secret("vault-key"));

    // Back with no other computer asked.
    fake.clear_log();
    auto back = a.ServiceComputer::sign_in(fake, kMe);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, (Json{{"state", "ready"}})) << round;
    EXPECT_EQ(a.id(), id);
    EXPECT_EQ(a.emails(), std::vector<std::string>{"work@example.org"}) << "read from the vault";
    // The kept record is used up by the return; the next sign-out writes a new one.
    EXPECT_TRUE(a.kept().empty());
    EXPECT_EQ(count_requests(fake, "GET", "/devices/self"), 0u) << "no link prompt";
  }
  EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

TEST_F(AccountTest, SignOutThatFailsOrForgets) {
  {  // refused: nothing kept, still ready, nothing wiped
    // The blocks run in order on one computer: it must still be ready after the first two, and the
    // third signs it out. The server's refusal has to come before the wipe, or the person would
    // lose the copy while still signed in.
    fake.script("POST", "/devices/self/sign-out", {CloudReply::error(503, "down", "The account server is down.")});
    EXPECT_EQ(a.refusal("sign_out"), "The account server is down.");
    EXPECT_TRUE(a.kept().empty());
    EXPECT_EQ(a.row()->state, "ready");
    EXPECT_EQ(a.emails(), std::vector<std::string>{"work@example.org"});
    EXPECT_TRUE(a.secret("session"));
  }
  {  // no vault key: nothing saved, nothing sent
    const std::string vault_key = *a.secret("vault-key");
    a.secrets->items.erase("vault-key");
    fake.clear_log();
    EXPECT_EQ(a.refusal("sign_out"), "Could not use the system keyring: This device's vault key is missing.");
    EXPECT_TRUE(a.kept().empty());
    EXPECT_EQ(count_requests(fake, "POST", "/devices/self/sign-out"), 0u);
    EXPECT_EQ(a.row()->state, "ready");
    // The next block needs a computer that gets as far as sending its sign-out, so the key goes
    // back.
    a.secrets->items["vault-key"] = vault_key;
  }
  {  // signed out by the server meanwhile: wiped, nothing kept
    fake.script("POST", "/devices/self/sign-out",
                {CloudReply::error(401, "session_revoked", "This device was signed out of your Velmio account.")});
    // A revoked session means the server already did what was asked, so the call succeeds. No pass
    // was accepted, so there is nothing worth keeping.
    EXPECT_EQ(a.answer("sign_out"), kSignedOut);
    EXPECT_TRUE(a.kept().empty());
    EXPECT_FALSE(a.row());
  }
  {  // linking: erased from the account, nothing kept, its own inbox stays
    Computer n(fake, "Laptop");
    n.sign_in(fake);
    (void)own_inbox(n, "home@example.org");
    const std::int64_t id = n.id();
    EXPECT_EQ(n.answer("sign_out"), kSignedOut);
    // A linking computer has no vault key to come back with, so it isn't remembered: its device is
    // deleted by id and the sign-out path is not used. Its own inbox was never in the vault and
    // would be lost if it were wiped.
    EXPECT_EQ(count_requests(fake, "DELETE", "/devices/" + std::to_string(id)), 1u);
    EXPECT_FALSE(fake.device(id));
    EXPECT_TRUE(n.kept().empty());
    EXPECT_EQ(n.emails(), std::vector<std::string>{"home@example.org"});
  }
}

// ---- erasing

TEST_F(AccountTest, EraseByState) {
  {  // no row: nothing sent, the partial wipe
    Computer n(fake, "Laptop");
    (void)own_inbox(n, "home@example.org");
    // A session without a row belongs to no account this computer knows of. It is dropped locally,
    // and the empty log shows that the server isn't asked.
    n.secrets->items["session"] = "stale";
    fake.clear_log();
    EXPECT_EQ(n.answer("erase_device"), kSignedOut);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_FALSE(n.secret("session"));
    EXPECT_EQ(n.emails(), std::vector<std::string>{"home@example.org"});
  }
  {  // linking: removed from the account, accounts and settings kept
    Computer n(fake, "Laptop");
    n.sign_in(fake);
    (void)own_inbox(n, "home@example.org");
    ASSERT_TRUE(store::set_setting(n.store(), "inbox_order", "[]"));
    const std::int64_t id = n.id();
    EXPECT_EQ(n.answer("erase_device"), kSignedOut);
    EXPECT_FALSE(fake.device(id));
    EXPECT_FALSE(n.row());
    EXPECT_EQ(n.emails(), std::vector<std::string>{"home@example.org"});
    EXPECT_EQ(n.setting("inbox_order"), "[]");
  }
  {  // a refusal: nothing wiped
    // The reply is scripted for exactly this device's path. The device must be removed on the
    // server first and the data here after that, so a refusal leaves both as they were.
    fake.script("DELETE", "/devices/" + std::to_string(a.id()), {CloudReply::error(500, "server", "Broken.")});
    EXPECT_EQ(a.refusal("erase_device"), "Broken.");
    EXPECT_EQ(a.row()->state, "ready");
    EXPECT_EQ(a.emails(), std::vector<std::string>{"work@example.org"});
  }
  {  // ready: the full wipe, the look and feel kept
    ASSERT_TRUE(store::set_setting(a.store(), "theme", "dark"));
    ASSERT_TRUE(store::set_setting(a.store(), "inbox_order", "[]"));
    const std::int64_t id = a.id();
    EXPECT_EQ(a.answer("erase_device"), kSignedOut);
    EXPECT_FALSE(fake.device(id));
    EXPECT_TRUE(a.emails().empty());
    EXPECT_EQ(ok(store::all_settings(a.store())), (std::map<std::string, std::string>{{"theme", "dark"}}));
    // Here erasing parts from signing out: the same wipe, but no record that would let the
    // computer back in.
    EXPECT_TRUE(a.kept().empty());
  }
}

// ---- deleting the account

TEST(CodeTest, EveryWhiteSpaceGoes) {
  EXPECT_EQ(joining::code_without_space(" 1 2\t3\n456"), "123456");
  // No-break, ideographic and thin spaces go as well, so a code pasted from a mail or typed with
  // another keyboard still works.
  EXPECT_EQ(joining::code_without_space("12\u00a034\u300056\u2009"), "123456");
  EXPECT_EQ(joining::code_without_space(" \t\r\n\u2028"), "");
  // The byte ff can't occur in UTF-8. It becomes the replacement character and isn't dropped, so a
  // damaged code doesn't quietly turn into a shorter one.
  EXPECT_EQ(joining::code_without_space("a\xff"), "a\ufffd");
}

// Adds one of each thing that deletion has to judge: a team inbox, team keys, the person's own
// ai-key and a remembered computer. The base SetUp runs first, because these are added to a
// computer that is already ready.
struct DeleteTest : AccountTest {
  void SetUp() override {
    AccountTest::SetUp();
    team_inbox(a, "team@example.org", 7);
    ASSERT_TRUE(team::set_team_keys(*a.secrets, {team::TeamKey{9, SecretText(crypto::random_hex(32)), 5}}));
    a.secrets->items["ai-key"] = "sk-own";
    ASSERT_TRUE(identity::save_kept(*a.secrets, {{kMe, 99, crypto::random_hex(32), crypto::random_hex(32)}}));
  }
  // Asks for the code as a person would and reads it from the fake server. It is empty if none was
  // made, so the caller checks the length before cutting it up.
  std::string code() {
    EXPECT_EQ(a.answer("account_delete_start"), (Json{{"sent", true}}));
    return fake.code_for(kMe).value_or("");
  }
};

TEST_F(DeleteTest, DeletingKeepsTheOwnInboxes) {
  fake.clear_log();
  // Nothing is left once the white space is removed, so the code is refused before a request is
  // made.
  EXPECT_EQ(a.refusal("account_delete", {{"code", " \t\n"}}), "Enter the code we emailed you.");
  EXPECT_TRUE(fake.requests().empty());

  const std::string c = code();
  ASSERT_EQ(c.size(), 6u);
  // Spreads white space through the code: 123456 is typed as " 1 2", a tab, "3", a line break and
  // "456". The request body below must hold the plain six digits.
  const std::string typed = " " + c.substr(0, 1) + " " + c.substr(1, 1) + "\t" + c.substr(2, 1) + "\n" + c.substr(3);
  fake.clear_log();
  EXPECT_EQ(a.answer("account_delete", {{"code", typed}}), (Json{{"deleted", true}, {"state", "signed_out"}}));
  const auto sent = fake.requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0].body), (Json{{"code", c}}));
  EXPECT_FALSE(fake.has_account(kMe));

  EXPECT_EQ(a.emails(), std::vector<std::string>{"work@example.org"});
  // There were two messages, one in each inbox. The team's went with its inbox and the own one
  // stayed.
  EXPECT_EQ(testing::sql_value<std::int64_t>(a.store(), "SELECT count(*) FROM messages"), 1);
  EXPECT_TRUE(ok(store::team_infos(a.store())).empty());
  EXPECT_EQ(a.answer("auth_status"), kSignedOut);
  for (const char* gone : {"session", "vault-key", "link-keys", "team-key", "team-keys"})
    EXPECT_FALSE(a.secret(gone)) << gone;
  EXPECT_EQ(a.secret("ai-key"), "sk-own");
  EXPECT_TRUE(a.kept().empty());

  fake.clear_log();
  EXPECT_EQ(a.refusal("account_delete", {{"code", c}}), kNotSignedIn);
  EXPECT_EQ(a.refusal("account_delete_start"), kNotSignedIn);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(DeleteTest, RefusalsAndAFailingCleanUp) {
  {  // a wrong code: nothing here changes
    (void)code();
    // Seven characters with a letter can't equal the six-digit code, whatever the fake server
    // chose.
    EXPECT_FALSE(a.call("account_delete", {{"code", "000000x"}}));
    EXPECT_EQ(a.row()->state, "ready");
    EXPECT_EQ(a.emails().size(), 2u);
  }
  {  // not ready
    Computer n(fake, "Laptop");
    n.sign_in(fake);
    fake.clear_log();
    EXPECT_EQ(n.refusal("account_delete_start"), kNotSignedIn);
    EXPECT_EQ(n.refusal("account_delete", {{"code", "123456"}}), kNotSignedIn);
    EXPECT_TRUE(fake.requests().empty());
  }
  // The keyring refuses during the team clean-up, after the server deleted the account.
  const std::string c = code();
  // Taken now because the deletion removes the session; the last step puts it back to play a token
  // the server no longer knows.
  const std::string token = *a.secret("session");
  // The prefix covers both team-key and team-keys, so the clean-up fails at its first read of
  // either.
  a.secrets->fail_reads_with_prefix = "team-key";
  EXPECT_EQ(a.refusal("account_delete", {{"code", c}}), testing::MemorySecretStore::read_error().message());
  a.secrets->fail_reads_with_prefix.clear();
  // The error was reported, yet the computer must not go on as signed in to an account that no
  // longer exists: the state and the session are gone in spite of the failed step.
  EXPECT_EQ(a.answer("auth_status"), kSignedOut);
  EXPECT_FALSE(a.secret("session"));
  // A revoked session met later wipes only down to the session: the own inboxes stay.
  a.secrets->items["session"] = token;
  auto revoked = a.call("list_devices");
  ASSERT_FALSE(revoked);
  EXPECT_EQ(revoked.error().code(), "session_revoked");
  // The team inbox is still here because its clean-up was cut short. The revoked session must not
  // widen the wipe to either inbox, so both messages are counted as well.
  EXPECT_EQ(a.emails(), (std::vector<std::string>{"work@example.org", "team@example.org"}));
  EXPECT_EQ(testing::sql_value<std::int64_t>(a.store(), "SELECT count(*) FROM messages"), 2);
}

}  // namespace
}  // namespace velmio
