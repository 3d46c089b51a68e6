// The team keys this computer holds, the teams left and inboxes moved, the records sealed under a
// team key and the thread keys, over the in-memory secret store and store. The keyring cases (the
// older single key, a damaged list) are in keyring_test.cpp; clearing a team away in clear_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "services/services.h"
#include "store/team.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "team/inboxes.h"
#include "team/keys.h"
#include "team/records.h"
#include "team/team.h"

namespace velmio {
namespace {

using team::TeamKey;
using testing::get_setting;
using testing::ok;
using testing::put_setting;

// Seconds since the Unix epoch, where the tests' clock starts. Expected times are written as
// offsets from it, so kNow + 5 is 1800000005 in the stored text.
constexpr std::int64_t kNow = 1'800'000'000;
using testing::kKeyA;
using testing::kKeyB;

// The arguments follow the field order of TeamKey: team, key text, then the time in seconds that
// the key is dated.
TeamKey key(std::int64_t team, const std::string& text, std::int64_t at) { return TeamKey{team, SecretText(text), at}; }

// Shared by the cases where no usable team key is found: a team whose key is not held, an inbox
// that is not shared, and no team at all.
void expect_no_team(const CoreError& e) {
  EXPECT_EQ(e.kind(), CoreError::Kind::Cloud);
  EXPECT_EQ(e.code(), "no_team");
  EXPECT_EQ(e.message(), "You're not in a team on this device.");
}

// A wrong key, a record of another type and a malformed key are all held to this one error, so a
// caller cannot tell them apart by it.
void expect_opening_error(const CoreError& e) {
  EXPECT_EQ(e.kind(), CoreError::Kind::Invalid);
  EXPECT_EQ(e.message(), "Encrypted data could not be opened. It may be damaged.");
}

// Each test gets its own engine, store and secret store. The tests call the team functions through
// the engine's services, then check either the values read back or the raw text in the secret
// store and settings.
class TeamTest : public ::testing::Test {
 protected:
  TeamTest() {
    // The clock reads `now` at each call, so assigning to `now` in the middle of a test moves the
    // time for the calls that follow.
    engine.with_seams_for_testing({.clock = [this] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(now.load()));
    }});
  }
  Services s() { return engine.services(); }
  const Store& store() { return engine.store(); }
  std::vector<TeamKey> keys() { return ok(team::team_keys(*secrets, store())); }
  // Writes the list as given, without the replacing and dating that add_team_key does, so a test
  // can set up duplicate teams or keys dated in the future. A failed ASSERT here leaves only this
  // helper; the test itself goes on.
  void hold(const std::vector<TeamKey>& list) { ASSERT_TRUE(team::set_team_keys(*secrets, list)); }
  void store_team(std::int64_t team_id) {
    ASSERT_TRUE(store::save_team_info(store(), team_id, "Team", 1, "owner", 1, {}));
  }
  // The address is in mixed case on purpose. A team_id of 0 means the inbox is shared but its team
  // is not known yet.
  Account shared_inbox(std::int64_t team_id) {
    Account a;
    a.email = "Help@Example.org";
    a.prefs.team_shared = true;
    a.prefs.team_id = team_id;
    return a;
  }

  std::shared_ptr<testing::MemorySecretStore> secrets = std::make_shared<testing::MemorySecretStore>();
  std::atomic<std::int64_t> now{kNow};
  // Declared last because it is built from `secrets` and its clock reads `now`. Members are
  // destroyed in reverse order, so both outlive the engine.
  Engine engine{testing::open_store(), secrets};
};

// ---------------------------------------------------------------- the key list

TEST_F(TeamTest, NoKeysReadAsAnEmptyListAndWriteNothing) {
  EXPECT_TRUE(keys().empty());
  // Reading must not create the item: an absent list is reported as empty and is not stored as an
  // empty one.
  EXPECT_EQ(secrets->writes, 0);
  EXPECT_TRUE(secrets->items.empty());
}

TEST_F(TeamTest, AddingAKeyReplacesTheTeamsOldEntryAndMovesItToTheEnd) {
  ASSERT_TRUE(team::add_team_key(s(), 1, kKeyA));
  ASSERT_TRUE(team::add_team_key(s(), 2, kKeyB));
  now = kNow + 5;
  ASSERT_TRUE(team::add_team_key(s(), 1, kKeyB));
  // The list was team 1, then team 2. Adding team 1 again drops its first entry and appends the
  // new one, so team 2 keeps its place and time and team 1 follows with the later time.
  EXPECT_EQ(keys(), (std::vector<TeamKey>{key(2, kKeyB, kNow), key(1, kKeyB, kNow + 5)}));
  // The stored form: compact, in field order.
  EXPECT_EQ(secrets->items.at("team-keys"), "[{\"team_id\":2,\"key\":\"" + kKeyB + "\",\"at\":1800000000},"
                                            "{\"team_id\":1,\"key\":\"" + kKeyB + "\",\"at\":1800000005}]");
}

TEST_F(TeamTest, AKeyOfATeamLeftLaterThanNowIsDatedJustAfterLeaving) {
  // Team 1 was left at kNow + 100, after the clock's time, so its new key is dated one second past
  // that, kNow + 101. Team 2 was left in the past, so the present time stands.
  ASSERT_TRUE(team::set_teams_left(store(), {{1, kNow + 100}, {2, kNow - 100}}));
  ASSERT_TRUE(team::add_team_key(s(), 1, kKeyA));
  ASSERT_TRUE(team::add_team_key(s(), 2, kKeyA));
  EXPECT_EQ(keys(), (std::vector<TeamKey>{key(1, kKeyA, kNow + 101), key(2, kKeyA, kNow)}));
  // The left times stay: the personal vault's merge compares them with the keys.
  EXPECT_EQ(ok(team::teams_left(store())), (team::TeamsLeft{{1, kNow + 100}, {2, kNow - 100}}));
}

TEST_F(TeamTest, RemovingTheOnlyKeyDeletesTheSecret) {
  // Team 1 is listed twice, and one removal must take out both entries. Stopping at the first
  // match would leave the key from time 7 behind.
  hold({key(1, kKeyA, 5), key(2, kKeyB, 6), key(1, kKeyB, 7)});
  ASSERT_TRUE(team::remove_team_key(s(), 1));
  EXPECT_EQ(keys(), (std::vector<TeamKey>{key(2, kKeyB, 6)}));
  ASSERT_TRUE(team::remove_team_key(s(), 2));
  EXPECT_FALSE(secrets->items.contains("team-keys"));
  EXPECT_TRUE(keys().empty());
}

TEST_F(TeamTest, LookupsAndTheirErrors) {
  hold({key(3, kKeyA, 5), key(4, kKeyB, 6)});
  EXPECT_EQ(ok(team::team_key(s(), 4)), key(4, kKeyB, 6));
  // A team without a key is an empty result from team_key but an error from require_team_key, so
  // callers choose whether a missing key is a failure.
  EXPECT_FALSE(ok(team::team_key(s(), 5)).has_value());
  auto missing = team::require_team_key(s(), 5);
  ASSERT_FALSE(missing);
  expect_no_team(missing.error());

  // A secret store that cannot be read must come back as its own error. Reported as "no key", it
  // would make a held key look lost.
  secrets->fail_reads = true;
  auto failed = team::team_key(s(), 4);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), testing::MemorySecretStore::read_error().message());
  secrets->fail_reads = false;

  // A key that is not UTF-8 cannot be written as JSON; the list stays as it was.
  auto unwritable = team::add_team_key(s(), 9, "\xff");
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().kind(), CoreError::Kind::Secret);
  EXPECT_EQ(unwritable.error().text(), "Could not save the team key.");
  EXPECT_EQ(keys().size(), 2u);
}

TEST_F(TeamTest, TheOlderKeyTimeReadsOnlyAPlainSignedNumber) {
  EXPECT_EQ(ok(team::older_key_time(store())), 0);  // absent
  // The whole text has to be a number with at most one sign, so a leading space or trailing letter
  // gives 0. The largest 64-bit value still reads, while one more gives 0 and is not clamped. A
  // result of 0 therefore covers absent and unreadable alike.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"1700000000", 1700000000}, {"+7", 7}, {"-5", -5}, {"+", 0}, {"-", 0}, {"12a", 0}, {" 12", 0},
      {"", 0}, {"1.5", 0}, {"9223372036854775807", INT64_MAX}, {"9223372036854775808", 0}};
  for (const auto& [text, at] : cases) {
    put_setting(store(), "team_key_at", text);
    EXPECT_EQ(ok(team::older_key_time(store())), at) << '"' << text << '"';
  }
}

// ---------------------------------------------------------------- the key of a shared inbox

TEST_F(TeamTest, TheKeyOfASharedInbox) {
  // The key of team 3 is held and the inbox names team 3, so the refusal can only come from the
  // team_shared flag being off.
  Account personal = shared_inbox(3);
  personal.prefs.team_shared = false;
  hold({key(3, kKeyA, 1), key(8, kKeyB, 1)});
  auto refused = team::shared_key(s(), personal);
  ASSERT_FALSE(refused);
  expect_no_team(refused.error());

  // A known team id is used directly: team 8 is picked although team 3 is lower.
  EXPECT_EQ(ok(team::shared_key(s(), shared_inbox(8))), key(8, kKeyB, 1));
  // Team not known yet, nothing stored: the lowest team among the keys.
  EXPECT_EQ(ok(team::shared_key(s(), shared_inbox(0))), key(3, kKeyA, 1));
  // Two stored teams: the lower stored one, whatever the keys' order.
  store_team(8);
  // Stored teams take precedence over held keys. With 8 and 5 stored and keys for 3 and 8 held,
  // the choice is 5, and the lookup fails without falling back to a key that is held.
  store_team(5);
  auto unheld = team::shared_key(s(), shared_inbox(0));
  ASSERT_FALSE(unheld);  // team 5 comes first here, and its key is not held
  expect_no_team(unheld.error());
  hold({key(8, kKeyB, 1), key(5, kKeyA, 1)});
  EXPECT_EQ(ok(team::shared_key(s(), shared_inbox(0))), key(5, kKeyA, 1));
  EXPECT_EQ(ok(team::account_team(s(), shared_inbox(0))), std::optional<std::int64_t>(5));

  // Both sources have to be emptied, since either stored teams or held keys would still give a
  // first team. Then first_team is empty without an error, and shared_key turns that into the
  // no-team error.
  hold({});
  ASSERT_TRUE(store::wipe_team(store(), 5));
  ASSERT_TRUE(store::wipe_team(store(), 8));
  EXPECT_FALSE(ok(team::first_team(s())).has_value());
  auto none = team::shared_key(s(), shared_inbox(0));
  ASSERT_FALSE(none);
  expect_no_team(none.error());
}

TEST_F(TeamTest, ThreadKeysFollowTheAddressInAnyCaseButNotTheThreadsCase) {
  const TeamKey a = key(1, kKeyA, 0);
  Account upper = shared_inbox(1);
  upper.email = "A@X.org";
  Account lower = shared_inbox(1);
  lower.email = "a@x.org";
  const std::string k = team::thread_key_for(a, upper, "t-Abc");
  // The thread key is 32 bytes written as 64 lower-case hex digits.
  EXPECT_EQ(k.size(), 64u);
  EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(team::thread_key_for(a, lower, "t-Abc"), k);
  // Only the address is folded for case. Thread ids that differ in one letter's case are different
  // threads and must not share a key.
  EXPECT_NE(team::thread_key_for(a, lower, "t-abc"), k);
  EXPECT_NE(team::thread_key_for(key(1, kKeyB, 0), lower, "t-Abc"), k);
  // What sending is given is the same function.
  EXPECT_EQ(ok(team::team_calls(s()).thread_key_for(a, upper, "t-Abc")), k);
}

// ---------------------------------------------------------------- teams left, inboxes moved

TEST_F(TeamTest, TeamsLeftAndTheOlderSingleTeam) {
  EXPECT_TRUE(ok(team::teams_left(store())).empty());
  put_setting(store(), "team_left", "12");
  // The older setting holds just a team id. Its time comes from team_key_at, and is 0 while that
  // setting is absent.
  EXPECT_EQ(ok(team::teams_left(store())), (team::TeamsLeft{{12, 0}}));
  put_setting(store(), "team_key_at", "1700000000");
  EXPECT_EQ(ok(team::teams_left(store())), (team::TeamsLeft{{12, 1700000000}}));
  // An id of 0 in the older setting means no team was left, even though a time is still stored.
  put_setting(store(), "team_left", "0");
  EXPECT_TRUE(ok(team::teams_left(store())).empty());
  put_setting(store(), "team_left", "12");

  // Once "teams_left" exists the older setting is not read, and it is never rewritten.
  ASSERT_TRUE(team::set_teams_left(store(), {{3, 30}, {-4, 40}}));
  EXPECT_EQ(get_setting(store(), "teams_left"), "{\"-4\":40,\"3\":30}");
  EXPECT_EQ(ok(team::teams_left(store())), (team::TeamsLeft{{-4, 40}, {3, 30}}));
  EXPECT_EQ(get_setting(store(), "team_left"), "12");

  // One bad entry makes the whole setting read as empty, without an error. The older team_left
  // still holds 12 here, so the empty result also shows there is no fallback to it. A key such as
  // "+3" is refused, although older_key_time accepts a plus sign.
  for (const char* damaged : {"[1]", "{\"x\":1}", "{\"3\":\"30\"}", "{\"3\":1.5}", "{\"+3\":1}", "nope"}) {
    put_setting(store(), "teams_left", damaged);
    EXPECT_TRUE(ok(team::teams_left(store())).empty()) << damaged;
  }
}

TEST_F(TeamTest, LeavingIsNeverDatedBeforeTheHeldKey) {
  // Leaving is dated with the later of the present time and the held key's time. Team 1 takes its
  // key's kNow + 50. Team 2's key is older, so kNow replaces the earlier entry of 1. Team 7 has no
  // key and takes kNow.
  hold({key(1, kKeyA, kNow + 50), key(2, kKeyB, kNow - 50)});
  ASSERT_TRUE(team::set_teams_left(store(), {{2, 1}}));
  ASSERT_TRUE(team::note_team_left(s(), 1));
  ASSERT_TRUE(team::note_team_left(s(), 2));
  ASSERT_TRUE(team::note_team_left(s(), 7));  // no key held
  EXPECT_EQ(ok(team::teams_left(store())), (team::TeamsLeft{{1, kNow + 50}, {2, kNow}, {7, kNow}}));
}

TEST_F(TeamTest, InboxesMovedIntoATeam) {
  EXPECT_TRUE(ok(team::team_moved(store())).empty());
  ASSERT_TRUE(team::set_team_moved(store(), {{"s2", 20}, {"s1", 10}}));
  EXPECT_EQ(get_setting(store(), "team_moved"), "{\"s1\":10,\"s2\":20}");
  // Noting an inbox that is already listed replaces its time, here 20, and leaves the other
  // entries alone.
  ASSERT_TRUE(team::note_team_moved(s(), "s2"));
  EXPECT_EQ(ok(team::team_moved(store())), (team::TeamMoved{{"s1", 10}, {"s2", kNow}}));

  auto unwritable = team::set_team_moved(store(), {{"\xff", 1}});
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().kind(), CoreError::Kind::Invalid);
  EXPECT_EQ(unwritable.error().message(), "Could not save the inbox list.");

  // A value that is not a number makes the whole map read as empty, as with the teams left.
  put_setting(store(), "team_moved", "{\"s1\":true}");
  EXPECT_TRUE(ok(team::team_moved(store())).empty());
}

// ---------------------------------------------------------------- the records

const char* const kInbox =
    R"({"email":"help@x.org","display_name":"Help","imap_host":"imap.x.org","imap_port":993,"security":"tls",)"
    R"("username":"help","secret":"pw","smtp_host":"smtp.x.org","smtp_port":587,"smtp_security":"starttls",)"
    R"("auth":"password","updated_at":1700000000})";

// Replaces the first occurrence only. `from` must occur in the text: otherwise find returns npos
// and replace throws std::out_of_range.
std::string with(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Checks only whether a text is accepted. Unknown keys are skipped, while repeated keys, missing
// required fields and values outside the allowed set or range are refused. The values that come
// out are compared in the tests below.
TEST(TeamRecords, WhatReadsAndWhatDoesNot) {
  struct Case {
    const char* name;
    bool reads;
    // A plain function pointer is enough because the lambdas below capture nothing, and it lets
    // one table hold readers of different record types.
    bool (*read)(const std::string&);
    std::string text;
  };
  auto inbox = [](const std::string& t) { return team::read_text<team::TeamInbox>(t).has_value(); };
  auto comment = [](const std::string& t) { return team::read_text<team::CommentBody>(t).has_value(); };
  auto templ = [](const std::string& t) { return team::read_text<team::TemplateBody>(t).has_value(); };
  auto list = [](const std::string& t) { return team::read_text<std::vector<TeamKey>>(t).has_value(); };
  auto vault = [](const std::string& t) { return team::read_text<team::TeamVault>(t).has_value(); };
  // Each refused inbox differs from kInbox in one place, so a failure points to one rule. Port
  // 70000 is above the 16-bit limit of 65535, and "starttls" is accepted for SMTP but not for
  // IMAP. In lists and vaults one bad entry refuses the whole: "key without key" has a good second
  // entry and still fails.
  const std::vector<Case> cases = {
      {"inbox", true, inbox, kInbox},
      {"inbox with an unknown key", true, inbox, with(kInbox, "{", R"({"later":[1,{"x":2}],)")},
      {"port 70000", false, inbox, with(kInbox, "993", "70000")},
      {"port as text", false, inbox, with(kInbox, "993", "\"993\"")},
      {"imap security starttls", false, inbox, with(kInbox, R"("security":"tls")", R"("security":"starttls")")},
      {"smtp security ssl", false, inbox, with(kInbox, "\"starttls\"", "\"ssl\"")},
      {"inbox without its secret", false, inbox, with(kInbox, R"("secret":"pw",)", "")},
      {"a repeated key", false, inbox, with(kInbox, R"("auth":"password")", R"("auth":"password","auth":"oauth")")},
      {"template without body", false, templ, R"({"name":"Hi"})"},
      {"template", true, templ, R"({"name":"Hi","body":"Hello"})"},
      {"template in array form", true, templ, R"(["Hi","Hello"])"},
      {"template array too short", false, templ, R"(["Hi"])"},
      {"template array too long", false, templ, R"(["Hi","Hello",1])"},
      {"comment without mentions", true, comment, R"({"text":"ok"})"},
      {"comment with a fractional mention", false, comment, R"({"text":"ok","mentions":[1.5]})"},
      {"comment of the wrong kind", false, comment, R"(["ok",[1],2])"},
      {"key without at", true, list, R"([{"team_id":1,"key":"k"}])"},
      {"key without key", false, list, R"([{"team_id":1,"at":3},{"team_id":2,"key":"k"}])"},
      {"key without team", false, list, R"([{"key":"k","at":3}])"},
      {"team id beyond 64 bits", false, list, R"([{"team_id":9223372036854775808,"key":"k"}])"},
      {"key list that is an object", false, list, R"({"team_id":1,"key":"k"})"},
      {"vault", true, vault, std::string(R"({"version":2,"inboxes":{"s1":)") + kInbox + "}}"},
      {"vault without inboxes", false, vault, R"({"version":2})"},
      {"vault naming a sync id twice", false, vault,
       std::string(R"({"version":2,"inboxes":{"s1":)") + kInbox + R"(,"s1":)" + kInbox + "}}"},
      {"vault with a bad inbox", false, vault, R"({"version":2,"inboxes":{"s1":{"email":"x"}}})"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text), c.reads) << c.name;
}

TEST(TeamRecords, TheArrayFormReadsLikeTheObject) {
  // The array form gives the values by position in field order, so 4 is the team and "k" the key.
  // Optional fields at the end may be left out, and `at` is then 0.
  EXPECT_EQ(team::read_text<TeamKey>(R"([4,"k"])"), team::read_text<TeamKey>(R"({"key":"k","team_id":4})"));
  EXPECT_EQ(team::read_text<TeamKey>(R"([4,"k"])")->at, 0);
  EXPECT_EQ(team::read_text<team::CommentBody>(R"(["ok"])"), (team::CommentBody{"ok", {}}));
  EXPECT_EQ(team::read_text<team::CommentBody>(R"(["ok",[7,-8]])"), (team::CommentBody{"ok", {7, -8}}));
  const auto object = team::read_text<team::TeamInbox>(kInbox);
  // Without this check, two failed reads would compare equal below and the test would pass on
  // nothing.
  ASSERT_TRUE(object);
  EXPECT_EQ(team::read_text<team::TeamInbox>(R"(["help@x.org","Help","imap.x.org",993,"tls","help","pw",)"
                                             R"("smtp.x.org",587,"starttls","password",1700000000])"),
            object);
}

TEST(TeamRecords, WritersPutEveryFieldInOrderAndReadBackEqual) {
  auto inbox = team::read_text<team::TeamInbox>(kInbox);
  ASSERT_TRUE(inbox);
  // kInbox is already compact and in field order, so reading and writing it must give back the
  // same bytes.
  EXPECT_EQ(team::record_text(*inbox), kInbox);
  // The vault's inboxes come out in byte order of their sync ids, whatever order they came in.
  const std::string vault_text = std::string(R"({"version":3,"inboxes":{"b":)") + kInbox + R"(,"B":)" + kInbox + "}}";
  auto vault = team::read_text<team::TeamVault>(vault_text);
  ASSERT_TRUE(vault);
  // "B" is byte 0x42 and "b" is 0x62, so the upper-case id comes first although it was read
  // second.
  EXPECT_EQ(team::record_text(*vault), std::string(R"({"version":3,"inboxes":{"B":)") + kInbox + R"(,"b":)" + kInbox + "}}");
  // Mentions may be absent when reading, but the writer puts them in even when empty.
  EXPECT_EQ(team::record_text(team::CommentBody{"hi", {}}), R"({"text":"hi","mentions":[]})");
  EXPECT_EQ(team::record_text(team::TemplateBody{"N", "B\n\"q\""}), R"({"name":"N","body":"B\n\"q\""})");
  EXPECT_EQ(team::read_text<team::TemplateBody>(*team::record_text(team::TemplateBody{"N", "B\n\"q\""})),
            (team::TemplateBody{"N", "B\n\"q\""}));
  // The front-end form never carries the secrets.
  EXPECT_FALSE(rd::write<Json>(*inbox).contains("secret"));
  EXPECT_FALSE(rd::write<Json>(key(1, kKeyA, 2)).contains("key"));
}

TEST(TeamRecords, SealedUnderOneTeamKeyOpensOnlyUnderIt) {
  const team::CommentBody body{"Call them back", {42}};
  const CoreError unwritable = CoreError::invalid("Could not save that comment.");
  auto sealed = team::seal_record(kKeyA, body, unwritable);
  ASSERT_TRUE(sealed);
  // Sealing the same body twice gives different texts, so sealed records cannot be compared to
  // find out whether their content is equal.
  EXPECT_NE(ok(team::seal_record(kKeyA, body, unwritable)), *sealed);  // a fresh nonce each time
  EXPECT_EQ(ok(team::open_record<team::CommentBody>(kKeyA, *sealed)), body);

  auto other = team::open_record<team::CommentBody>(kKeyB, *sealed);
  ASSERT_FALSE(other);
  expect_opening_error(other.error());
  // Opened bytes that are not the record asked for are the same error.
  auto not_a_template = team::open_record<team::TemplateBody>(kKeyA, *sealed);
  // The right key opens the bytes, but a comment has neither the name nor the body that a template
  // requires.
  ASSERT_FALSE(not_a_template);
  expect_opening_error(not_a_template.error());
  auto malformed = team::seal_record(testing::MemorySecretStore::malformed_key(), body, unwritable);
  ASSERT_FALSE(malformed);
  // A malformed key gives the opening error even when sealing. The caller's own `unwritable` error
  // is kept for a record that cannot be written.
  expect_opening_error(malformed.error());

  // Here the key is good and the text is not valid UTF-8, so writing the record as JSON fails and
  // the message passed in by the caller comes back.
  auto bad_text = team::seal_record(kKeyA, team::CommentBody{"\xff", {}}, unwritable);
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().message(), "Could not save that comment.");
}

}  // namespace
}  // namespace velmio
