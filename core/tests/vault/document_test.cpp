// The vault document as every computer writes and reads it: the exact bytes of a fixture, the
// array form, the refusals, the older single-team members, what counts as the same content and
// what an entry changes in an account.
#include "vault/document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::kKeyA;
using testing::kKeyB;
using vault::OlderTeamFields;
using vault::TeamKey;
using vault::Vault;
using vault::VaultEntry;

// The arguments run team id, key text, time of the key. The text is wrapped as SecretText here so
// that the cases below can stay plain literals.
TeamKey key(std::int64_t team, const std::string& text, std::int64_t at) { return TeamKey{team, SecretText(text), at}; }

// Sets only what a login needs; everything else keeps VaultEntry's defaults, which the expected
// texts show as security "tls", smtp_port 0 and auth "password". The display name is "Ann"
// whatever the address, so the s2 entry of Bob also reads "Ann" in the written document.
VaultEntry entry(std::string email, std::string secret) {
  VaultEntry e;
  e.email = std::move(email);
  e.display_name = "Ann";
  e.imap_host = "imap.example.org";
  e.imap_port = 993;
  // Copied from e.email and not from the parameter, which was moved from above and no longer holds
  // the address.
  e.username = e.email;
  e.secret = SecretText(std::move(secret));
  return e;
}

// Two accounts, two removals, two settings, keys and leaves of teams 9 and 10, one move; every
// map handed in out of order.
Vault fixture() {
  Vault v;
  v.version = 3;
  VaultEntry bob = entry("bob@example.org", "pw-b");
  bob.smtp_host = "smtp.example.org";
  bob.smtp_port = 587;
  bob.smtp_security = SmtpSecurity::Starttls;
  bob.signature = "Bob";
  bob.settings_updated_at = 70;
  bob.prefs.aliases = {Addr{"B", "b@example.org"}};
  bob.auth = "google";
  v.entries.emplace("s2", std::move(bob));
  v.entries.emplace("s1", entry("ann@example.org", "pw-a"));
  v.removed = {{"r2", 20}, {"r1", 10}};
  v.settings = {{"quote", "off"}, {"block:x@y.z", "on"}};
  v.settings_at = 50;
  // A list, not a map, so its order is content: the first key is the one that the older team_key
  // member takes over. Swapping the two would change the expected text in two places.
  v.team_keys = {key(9, kKeyA, 8), key(10, kKeyB, 7)};
  v.teams_left = {{10, 30}, {9, 40}};
  // The older members are derived, never typed in, so they agree with the lists. Here the first
  // key is team 9's, the latest of the times 8, 7, 30 and 40 is 40, and the team left at 40 is 9.
  // That gives team_key_at 40 and team_left 9.
  const OlderTeamFields older = OlderTeamFields::from(v.team_keys, v.teams_left);
  v.team_key = older.team_key;
  v.team_key_at = older.team_key_at;
  v.team_left = older.team_left;
  v.team_moved = {{"m1", 60}};
  return v;
}

// AccountPrefs as written with its defaults, then with one alias.
const std::string kPrefs =
    R"({"label":"","color":null,"in_all_inbox":true,"signatures":[],"signature_new":null,"signature_reply":null,)"
    R"("aliases":[],"reply_from":"arrived","alerts":"default","folder_roles":{},"default_for_new":false,)"
    R"("team_shared":false,"team_id":0,"ai_allowed":true,"shared_ai_allowed":false,"ai_skip_folders":[],"about":""})";
const std::string kBobPrefs =
    R"({"label":"","color":null,"in_all_inbox":true,"signatures":[],"signature_new":null,"signature_reply":null,)"
    R"("aliases":[{"name":"B","address":"b@example.org"}],"reply_from":"arrived","alerts":"default",)"
    R"("folder_roles":{},"default_for_new":false,"team_shared":false,"team_id":0,"ai_allowed":true,)"
    R"("shared_ai_allowed":false,"ai_skip_folders":[],"about":""})";

// The same text serves both directions, so a change to member order, number form or spacing fails
// the write, and a member the reader drops fails the read.
TEST(VaultDocument, TheFixtureIsWrittenInMemberOrderWithSortedMaps) {
  // Leaves are ordered by number, so "9" stands before "10"; ordering by text would put "10"
  // first. Entries, removals, settings and moves are keyed by text.
  const std::string expected =
      R"({"version":3,"entries":{)"
      R"("s1":{"email":"ann@example.org","display_name":"Ann","imap_host":"imap.example.org","imap_port":993,)"
      R"("security":"tls","username":"ann@example.org","secret":"pw-a","smtp_host":"","smtp_port":0,)"
      R"("smtp_security":"tls","signature":"","settings_updated_at":0,"prefs":)" + kPrefs + R"(,"auth":"password"},)"
      R"("s2":{"email":"bob@example.org","display_name":"Ann","imap_host":"imap.example.org","imap_port":993,)"
      R"("security":"tls","username":"bob@example.org","secret":"pw-b","smtp_host":"smtp.example.org",)"
      R"("smtp_port":587,"smtp_security":"starttls","signature":"Bob","settings_updated_at":70,"prefs":)" +
      kBobPrefs + R"(,"auth":"google"}},)"
      R"("removed":{"r1":10,"r2":20},"settings":{"block:x@y.z":"on","quote":"off"},"settings_at":50,)"
      R"("team_keys":[{"team_id":9,"key":")" + kKeyA + R"(","at":8},{"team_id":10,"key":")" + kKeyB + R"(","at":7}],)"
      R"("teams_left":{"9":40,"10":30},"team_key":{"team_id":9,"key":")" + kKeyA + R"(","at":8},)"
      R"("team_key_at":40,"team_left":9,"team_moved":{"m1":60}})";
  EXPECT_EQ(vault::vault_text(fixture()), expected);
  EXPECT_EQ(vault::read_vault_text(expected), fixture());
}

// In the array form a value's position names its member: version, entries, removals, settings,
// settings time, team keys, leaves. An entry is an array too and may stop after its secret, the
// seventh value.
TEST(VaultDocument, TheArrayFormReadsWithTrailingDefaultsLeftOff) {
  Vault expected;
  expected.version = 4;
  expected.entries.emplace("s1", entry("ann@example.org", "pw-a"));
  expected.removed = {{"r1", 10}};
  expected.teams_left = {{10, 30}, {9, 40}};
  // The empty settings, the 0 and the empty key list cannot be left out, because the leaves after
  // them are found by position. Only values at the end may be missing.
  const std::string text =
      R"([4,{"s1":["ann@example.org","Ann","imap.example.org",993,"tls","ann@example.org","pw-a"]},{"r1":10},)"
      R"({},0,[],{"10":30,"9":40}])";
  const auto read = vault::read_vault_text(text);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, expected);
  // The entry's defaults: no outgoing server, "tls", no signature, time 0, default prefs, password.
  const VaultEntry& e = read->entries.at("s1");
  EXPECT_EQ(e.smtp_port, 0);
  EXPECT_EQ(e.smtp_security, SmtpSecurity::Tls);
  EXPECT_EQ(e.prefs, AccountPrefs{});
  EXPECT_EQ(e.auth, "password");
  // An unknown member is skipped wherever it stands.
  EXPECT_EQ(vault::read_vault_text(R"({"later":[1],"version":4,"entries":{"s1":{"email":"ann@example.org",)"
                                   R"("display_name":"Ann","imap_host":"imap.example.org","imap_port":993,)"
                                   R"("security":"tls","username":"ann@example.org","secret":"pw-a","x":{}}},)"
                                   R"("removed":{"r1":10},"teams_left":{"9":40,"10":30}})"),
            expected);
}

// Each text departs from a readable document in one respect, so a refusal points to that rule and
// no other. Version, entries and removed are required; settings, team members and moves may be
// absent.
TEST(VaultDocument, Refusals) {
  // Used twice under one sync id with identical content: the repeat itself is refused, even where
  // both copies agree.
  const std::string entry_a =
      R"({"email":"a@x.test","display_name":"A","imap_host":"imap.x.test","imap_port":993,"security":"tls",)"
      R"("username":"a","secret":"pw"})";
  struct Case {
    const char* name;
    std::string text;
  };
  // Duplicates among the leaves are judged after the id is read as a number, so "9" and "09"
  // collide as team 9. The port 65536 is the first value past the allowed range, and a time must
  // be a JSON number, so "1" in quotes is refused.
  const Case cases[] = {
      {"a member given twice", R"({"version":1,"entries":{},"removed":{},"version":2})"},
      {"an entry's member given twice",
       R"({"version":1,"entries":{"s":{"email":"a@x.test","email":"b@x.test","display_name":"A",)"
       R"("imap_host":"h","imap_port":1,"security":"tls","username":"a","secret":"p"}},"removed":{}})"},
      {"a sync id given twice", R"({"version":1,"entries":{"s":)" + entry_a + R"(,"s":)" + entry_a + R"(},"removed":{}})"},
      {"a removal given twice", R"({"version":1,"entries":{},"removed":{"r":1,"r":2}})"},
      {"one team left under two spellings", R"({"version":1,"entries":{},"removed":{},"teams_left":{"9":1,"09":2}})"},
      {"a team id that is not decimal", R"({"version":1,"entries":{},"removed":{},"teams_left":{"nine":1}})"},
      {"no version", R"({"entries":{},"removed":{}})"},
      {"no entries", R"({"version":1,"removed":{}})"},
      {"no removals", R"({"version":1,"entries":{}})"},
      {"an entry without its secret",
       R"({"version":1,"entries":{"s":{"email":"a@x.test","display_name":"A","imap_host":"h","imap_port":1,)"
       R"("security":"tls","username":"a"}},"removed":{}})"},
      {"a port above 65535",
       R"({"version":1,"entries":{"s":["a@x.test","A","h",65536,"tls","a","p"]},"removed":{}})"},
      {"a security word outside its set",
       R"({"version":1,"entries":{"s":["a@x.test","A","h",993,"ssl","a","p"]},"removed":{}})"},
      {"a time written as text", R"({"version":1,"entries":{},"removed":{"r":"1"}})"},
      {"not JSON", "{\"version\":1,"},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message; EXPECT lets the remaining cases run after one fails.
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(vault::read_vault_text(c.text));
  }
}

TEST(VaultDocument, TheOlderSingleTeamMembersFoldIntoTheLists) {
  // With no lists in the document, team_parts() builds them from the older members. The single
  // team_key_at serves both: the key of team 4 gets time 9 in place of its own 5, and the leave of
  // team 6 also gets 9.
  auto older = vault::read_vault_text(R"({"version":1,"entries":{},"removed":{},"team_key":{"team_id":4,"key":")" +
                                      kKeyA + R"(","at":5},"team_key_at":9,"team_left":6})");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->team_parts(), (vault::TeamParts{{key(4, kKeyA, 9)}, {{6, 9}}}));

  // The list's key of the same team stays, and so does the list's leave time, even when
  // team_key_at is later.
  Vault both = *older;
  // Other key, other times, same teams: the older members would give team 4 kKeyA at 9 and team 6
  // a leave at 9, so any trace of them in the result shows.
  both.team_keys = {key(4, kKeyB, 2)};
  both.teams_left = {{6, 3}};
  EXPECT_EQ(both.team_parts(), (vault::TeamParts{{key(4, kKeyB, 2)}, {{6, 3}}}));

  // A document as written from the lists reads back into the same lists: a team left and joined
  // again keeps its newer key, though team_key_at is that key's time and team_left names the team.
  Vault rejoined;
  // Here from() gives team_key_at 300, the larger of 300 and 200, and team_left 9. Folding that in
  // as a leave at 300 would replace the true leave time 200 and cancel out the newer key.
  rejoined.team_keys = {key(9, kKeyA, 300)};
  rejoined.teams_left = {{9, 200}};
  const OlderTeamFields fields = OlderTeamFields::from(rejoined.team_keys, rejoined.teams_left);
  rejoined.team_key = fields.team_key;
  rejoined.team_key_at = fields.team_key_at;
  rejoined.team_left = fields.team_left;
  EXPECT_EQ(rejoined.team_parts(), (vault::TeamParts{rejoined.team_keys, rejoined.teams_left}));
}

TEST(VaultDocument, OlderTeamFieldsFromTheLists) {
  struct Case {
    const char* name;
    std::vector<TeamKey> keys;
    vault::TeamsLeft left;
    OlderTeamFields expected;
  };
  // "First" means position in the list: team 7 wins over team 2 although 2 is the smaller id and
  // has the later time. The key keeps its own time 3, while the separate time is the largest of 3,
  // 11 and 4, so 11.
  const Case cases[] = {
      {"nothing", {}, {}, {std::nullopt, 0, 0}},
      {"the first key, the latest time of all", {key(7, kKeyA, 3), key(2, kKeyB, 11)}, {{5, 4}}, {key(7, kKeyA, 3), 11, 5}},
      {"two teams left at one time: the larger id", {}, {{3, 20}, {8, 20}, {5, 1}}, {std::nullopt, 20, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(OlderTeamFields::from(c.keys, c.left), c.expected);
  }
}

// same_vault() leaves out the version and the three older team members, and compares the rest,
// times included.
TEST(VaultDocument, SameContent) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because none of the lambdas captures anything.
    void (*change)(Vault&);
    bool same;
  };
  const Case cases[] = {
      {"another version", [](Vault& v) { v.version = 9; }, true},
      {"other older team members",
       [](Vault& v) {
         v.team_key.reset();
         v.team_key_at = 1;
         v.team_left = 77;
       },
       true},
      {"one account's signature", [](Vault& v) { v.entries.at("s1").signature = "Hi"; }, false},
      {"one account's password", [](Vault& v) { v.entries.at("s1").secret = SecretText("new"); }, false},
      {"one removal time", [](Vault& v) { v.removed["r1"] = 11; }, false},
      {"one setting", [](Vault& v) { v.settings["quote"] = "on"; }, false},
      {"the settings time", [](Vault& v) { v.settings_at = 51; }, false},
      {"one team key's time", [](Vault& v) { v.team_keys[1].at = 8; }, false},
      {"one leave", [](Vault& v) { v.teams_left[11] = 1; }, false},
      {"one move", [](Vault& v) { v.team_moved.clear(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so one change cannot hide or cause the result of the next.
    Vault changed = fixture();
    c.change(changed);
    EXPECT_EQ(vault::same_vault(fixture(), changed), c.same);
  }
}

TEST(VaultDocument, AnEntryNeverChangesTheAccountsIdSyncIdOrAddress) {
  Account local;
  local.id = 12;
  local.sync_id = "s1";
  local.email = "ann@example.org";
  local.display_name = "Old";
  // A team id the entry does not have: its prefs are the defaults, and the check below shows that
  // prefs are replaced whole, not merged.
  local.prefs.team_id = 4;
  // Differs from the account's address in case only, so an address copied from the entry would be
  // noticed.
  VaultEntry e = entry("ANN@example.org", "pw-a");
  e.display_name = "New";
  e.smtp_host = "smtp.example.org";
  e.settings_updated_at = 99;
  e.auth = "microsoft";
  const Account applied = e.applied_to(local);
  EXPECT_EQ(applied.id, 12);
  EXPECT_EQ(applied.sync_id, "s1");
  EXPECT_EQ(applied.email, "ann@example.org");
  EXPECT_EQ(applied.display_name, "New");
  EXPECT_EQ(applied.smtp_host, "smtp.example.org");
  EXPECT_EQ(applied.settings_updated_at, 99);
  EXPECT_EQ(applied.prefs, AccountPrefs{});
  EXPECT_EQ(applied.auth, "microsoft");
  // The way back: the account's entry carries what the account has, and its secret.
  EXPECT_EQ(VaultEntry::of(applied, SecretText("pw-a")).applied_to(local), applied);
}

}  // namespace
}  // namespace velmio
