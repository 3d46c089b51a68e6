// The settings that follow the user: which rows travel, the offered set with its change times,
// the merge of two sets, and applying a set to a real (in-memory) store and a secret store.
#include "settings/follow.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine/engine.h"
#include "model/marks.h"
#include "store/contacts.h"
#include "store/follow.h"
#include "store/people_copy.h"
#include "store/store.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "vault/follow.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::get_setting;
using testing::MessageRow;
using testing::put_setting;
using testing::sql;
using testing::sql_value;

using Times = std::map<std::string, std::int64_t>;

// Used both to plant a "shared:key_times" row and as the expected text of one. The map sorts its
// keys, so equal times give equal text.
std::string times_text(const Times& t) { return Json(t).dump(); }

// Every test gets its own in-memory store and secret store. The engine owns the store, while the
// secret store is shared with the test, which can then look into it and make it fail.
class SettingsFollowTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body but still run TearDown, with engine_ left
  // null.
  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    secrets_ = std::make_shared<testing::MemorySecretStore>();
    engine_ = std::make_unique<Engine>(std::move(*store), secrets_);
  }
  // Releasing screened mail and copying marks leave a store that keeps its rules.
  void TearDown() override {
    // The guard covers a SetUp that stopped before the engine was made.
    if (engine_) testing::expect_invariants(engine_->store());
  }
  const Store& store() const { return engine_->store(); }

  // More than a read: it compares the rows with the stored snapshot, stamps what changed and saves
  // the new times and snapshot. Each call therefore sets the baseline for the next one. EXPECT and
  // an empty pair stand in for ASSERT, which cannot be used in a function that returns a value.
  std::pair<SettingsSet, std::int64_t> offer() {
    auto r = vault::shared_settings(engine_->store(), engine_->secrets());
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : std::pair<SettingsSet, std::int64_t>{};
  }
  // The time becomes the device's "settings_changed_at". ASSERT leaves only this helper, so the
  // calling test goes on after a failure.
  void apply(const SettingsSet& set, std::int64_t time = 500) {
    auto r = vault::apply_shared_settings(engine_->store(), engine_->secrets(), set, time);
    ASSERT_TRUE(r) << r.error().message();
  }
  // Marks name their account by this id and not by the row id, which belongs to one database.
  std::string sync_id(std::int64_t account) {
    return sql_value<std::string>(store(), "SELECT sync_id FROM accounts WHERE id = ?1", account);
  }
  // Every row that applying a set may touch, as text, for before/after comparisons.
  std::vector<std::string> state() {
    // Each line starts with a word for its table, so a test can pick out one kind of row. Each
    // query has a fixed order, so equal content gives equal vectors. The settings rows include the
    // snapshot and the key times.
    std::vector<std::string> out;
    auto conn = store().db();
    for (std::string_view q : {
             "SELECT 'settings ' || key || '=' || value FROM settings ORDER BY key",
             "SELECT 'mark ' || json_array(account_id, thread_id, pinned, muted, snooze_until, snoozed_at, "
             "returned_at, follow_at, follow_set_at, follow_due, priority) FROM thread_marks ORDER BY 1",
             "SELECT 'person ' || json_array(uid, name, emails_json, phones_json, company, notes, updated_at, deleted) "
             "FROM people ORDER BY uid",
             "SELECT 'message ' || json_array(id, screened, category) FROM messages ORDER BY id",
             "SELECT 'avatar ' || key FROM avatars ORDER BY key",
             "SELECT 'word ' || json_array(word, spam, good) FROM spam_words ORDER BY word",
         }) {
      auto st = conn->prepare(q);
      EXPECT_TRUE(st) << q;
      // Skips to the next table, since ASSERT cannot be used where a vector is returned; the
      // EXPECT above has already failed the test.
      if (!st) continue;
      auto rows = st->all([](db::Row& r) { return r.text(0); });
      EXPECT_TRUE(rows) << q;
      if (rows) out.insert(out.end(), rows->begin(), rows->end());
    }
    return out;
  }

  // The same object the engine uses. Tests switch fail_reads and fail_writes on it and read its
  // items directly.
  std::shared_ptr<testing::MemorySecretStore> secrets_;
  std::unique_ptr<Engine> engine_;
};

// ---- which rows travel, fingerprints, change times ----

TEST(SettingsFollowRules, WhichKeysFollowTheUser) {
  struct Case {
    std::string_view key;
    bool follows;
  };
  const Case cases[] = {
      {"images:ann@example.com", true}, {"block:x@y.z", true},       {"safe:x@y.z", true},
      {"sort:x@y.z", true},             {"mark:abc:t1", true},       {"person:u1", true},
      {"rule:7", true},                 {"screen_ok:x@y.z", true},   {"template:3", true},
      {"unsub:me@a.b x@y.z", true},     {"shared:key_times", true},  {"filter:words", true},
      {"ai_picks", true},               {"quote", true},             {"ai_service", true},
      {"screener", true},               {"smart_tabs", true},        {"ai_via", false},
      {"theme", false},                 {"app_lock", false},         {"secret:ai_key", false},
      {"settings_changed_at", false},   {"local:settings_snapshot", false},
      {"priority:x@y.z", false},        {"inbox_order", false},      {"images", false},
      {"Quote", false},                 {"ai_picks2", false},        {"IMAGES:x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    EXPECT_EQ(settings::follows_you(c.key), c.follows);
  }
}

TEST(SettingsFollowRules, FingerprintsAreSha256InLowerHex) {
  // The digest for "b" is that of the bytes abc alone, so the key's name is not part of what is
  // hashed.
  const auto prints = settings::fingerprints({{"a", ""}, {"b", "abc"}});
  EXPECT_EQ(prints, (std::map<std::string, std::string>{
                        {"a", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
                        {"b", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}}));
}

TEST(SettingsFollowRules, KeyTimesReadOnlyAnObjectOfWholeNumbers) {
  struct Case {
    std::string_view name;
    std::optional<std::string> text;
    Times expected;
  };
  // Reading is all or nothing: one bad value empties the whole map, so "a" loses its 5 when "b" is
  // text or a fraction. Negative times and 0 are valid. 18446744073709551615 is a whole number in
  // JSON but lies above the signed 64-bit maximum, so it is refused and not wrapped to a negative
  // time.
  const Case cases[] = {
      {"absent", std::nullopt, {}},
      {"not JSON", "{", {}},
      {"a list", "[1]", {}},
      {"times", R"({"a":5,"b":-3,"c":0})", {{"a", 5}, {"b", -3}, {"c", 0}}},
      {"one text spoils all", R"({"a":5,"b":"6"})", {}},
      {"one fraction spoils all", R"({"a":5,"b":1.5})", {}},
      {"beyond 64 bits", R"({"a":18446744073709551615})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // An ordinary row is present in each case to show that it never turns up among the times.
    SettingsSet set{{"quote", "on"}};
    if (c.text) set["shared:key_times"] = *c.text;
    EXPECT_EQ(settings::key_times(set), c.expected);
  }
}

// ---- the offered set ----

TEST_F(SettingsFollowTest, FirstOfferStampsEveryFollowedRowAndTheApiKey) {
  put_setting(store(), "quote", "off");
  put_setting(store(), "rule:1", "{}");
  put_setting(store(), "theme", "dark");  // stays on the device
  // Also stays on the device, like the theme, so neither may appear in the set or among the times.
  put_setting(store(), "priority:x@y.z", "high");
  put_setting(store(), "settings_changed_at", "1234");
  ASSERT_TRUE(secrets_->set("ai-key", "sk-1"));

  // The clock counts whole seconds, so the stamps are checked against an inclusive range taken
  // around the call.
  const std::int64_t before = store::now_seconds();
  auto [set, time] = offer();
  const std::int64_t after = store::now_seconds();

  EXPECT_EQ(time, 1234);
  // Read before the times row is erased; with that row gone the rest of the set can be compared
  // exactly.
  const Times times = settings::key_times(set);
  set.erase("shared:key_times");
  EXPECT_EQ(set, (SettingsSet{{"quote", "off"}, {"rule:1", "{}"}, {"secret:ai_key", "sk-1"}}));
  // One time each for "quote", "rule:1" and "secret:ai_key". The times row carries no time for
  // itself.
  ASSERT_EQ(times.size(), 3u);
  for (const auto& [key, t] : times) {
    SCOPED_TRACE(key);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
  }
  // The snapshot holds digests only, never the values.
  const auto snapshot = get_setting(store(), "local:settings_snapshot");
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->find("sk-1"), std::string::npos);
  // The API key has a fingerprint as well, which is how a later offer can notice that it changed
  // although it has no row.
  EXPECT_EQ(Json::parse(*snapshot), Json(settings::fingerprints({{"quote", "off"}, {"rule:1", "{}"}, {"secret:ai_key", "sk-1"}})));
  // The times are stored as well as offered; the next offer starts from this row.
  EXPECT_EQ(get_setting(store(), "shared:key_times"), times_text(times));
}

TEST_F(SettingsFollowTest, SettingsTimeReadsAsASignedDecimal) {
  // The whole text has to be a number that fits 64 bits: "1 " fails for its trailing space and the
  // twenty nines for their size, and both read as 0, the same as an absent row.
  const std::pair<std::optional<std::string_view>, std::int64_t> cases[] = {
      {std::nullopt, 0}, {"77", 77}, {"+5", 5}, {"-7", -7}, {"abc", 0}, {"1 ", 0}, {"", 0}, {"99999999999999999999", 0},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(std::string(text.value_or("(none)")));
    // Clears the row left by the previous case, so a case without text really has none.
    sql(store(), "DELETE FROM settings WHERE key = 'settings_changed_at'");
    if (text) put_setting(store(), "settings_changed_at", *text);
    EXPECT_EQ(offer().second, expected);
  }
}

TEST_F(SettingsFollowTest, UnchangedRowsKeepTheirTimesAndOnlyChangesAreStamped) {
  put_setting(store(), "quote", "off");
  put_setting(store(), "font", "arial");
  put_setting(store(), "block:x@y.z", "1");
  // Saves the snapshot against which the later offers find their changes.
  offer();
  // Pretend the first offer was long ago.
  put_setting(store(), "shared:key_times", times_text({{"quote", 10}, {"font", 10}, {"block:x@y.z", 10}}));

  auto [same, t0] = offer();
  EXPECT_EQ(settings::key_times(same), (Times{{"quote", 10}, {"font", 10}, {"block:x@y.z", 10}}));
  // The stored row stays as it was too, not just the offered copy.
  EXPECT_EQ(get_setting(store(), "shared:key_times"), times_text({{"quote", 10}, {"font", 10}, {"block:x@y.z", 10}}));

  put_setting(store(), "font", "georgia");            // changed
  sql(store(), "DELETE FROM settings WHERE key = 'block:x@y.z'");  // gone
  put_setting(store(), "safe:a@b.c", "1");            // new
  // Taken after the edits and before the offer, because the stamp is the time of the offer that
  // finds a change, not of the edit.
  const std::int64_t before = store::now_seconds();
  auto [changed, t1] = offer();
  const Times times = settings::key_times(changed);
  // The old 10 survives beside three new stamps, so times are kept per key and not renewed for the
  // whole set.
  EXPECT_EQ(times.at("quote"), 10);
  for (std::string_view key : {"font", "block:x@y.z", "safe:a@b.c"}) {
    SCOPED_TRACE(std::string(key));
    EXPECT_GE(times.at(std::string(key)), before);
  }
  // A deletion is a time for a key the set no longer holds.
  EXPECT_FALSE(changed.contains("block:x@y.z"));
}

TEST_F(SettingsFollowTest, UnreadableSnapshotCountsAsEmpty) {
  put_setting(store(), "quote", "off");
  // With no usable fingerprint for "quote" the row counts as new, so its stored time 10 gives way
  // to the current time although the value never changed.
  put_setting(store(), "local:settings_snapshot", "not json");
  put_setting(store(), "shared:key_times", times_text({{"quote", 10}}));
  EXPECT_GT(settings::key_times(offer().first).at("quote"), 10);
}

// ---- the merge ----

TEST(SettingsFollowMerge, KeyByKey) {
  // The fields run uid, name, emails, phones, company, notes, updated_at, deleted; only the name
  // and the time 100 or 200 differ between the two copies.
  const std::string older_ann = PersonCopy{"u1", "Ann", {}, {}, "", "", 100, false}.to_json_text();
  const std::string newer_ann = PersonCopy{"u1", "Ann B", {}, {}, "", "", 200, false}.to_json_text();
  struct Case {
    std::string_view name;
    std::optional<std::string> a, b;  // the key's value on each side (none: not held)
    std::optional<std::int64_t> ta, tb;
    std::int64_t a_time, b_time;
    std::optional<std::string> expected;
    // Last and with a default, so only the person cases have to name a key.
    std::string key = "quote";
  };
  // The cases follow the order of decision. Two readable copies of a person go by their own
  // updated_at; otherwise the later key time wins, with a missing time read as 0; at equal key
  // times the later settings time wins; after that the first side stays. The person with a space
  // added reads as the same record at time 100 but is a different text, which shows that the key
  // times 10 and 20 chose the second.
  const Case cases[] = {
      {"later change in second wins", "on", "off", 10, 20, 0, 0, "off"},
      {"later change in first wins", "on", "off", 20, 10, 0, 0, "on"},
      {"later change wins over a later settings time", "on", "off", 20, 10, 0, 99, "on"},
      {"equal times: later second settings time", "on", "off", 10, 10, 1, 2, "off"},
      {"equal times: later first settings time", "on", "off", 10, 10, 2, 1, "on"},
      {"full tie keeps the first", "on", "off", 10, 10, 5, 5, "on"},
      {"no times anywhere: settings time decides", "on", "off", std::nullopt, std::nullopt, 1, 2, "off"},
      {"later deletion beats an older value", std::nullopt, "off", 20, 10, 0, 0, std::nullopt},
      {"newer value beats an older deletion", std::nullopt, "off", 10, 20, 0, 0, "off"},
      {"deletion in second, later", "on", std::nullopt, 10, 20, 0, 0, std::nullopt},
      {"key held by one side only, no times", "on", std::nullopt, std::nullopt, std::nullopt, 0, 0, "on"},
      {"newer person wins against the key times", newer_ann, older_ann, 10, 20, 0, 9, newer_ann, "person:u1"},
      {"newer person in second wins", older_ann, newer_ann, 20, 10, 9, 0, newer_ann, "person:u1"},
      {"equal person times fall back to key times", older_ann, older_ann + " ", 10, 20, 0, 0, older_ann + " ",
       "person:u1"},
      {"unreadable person falls back to key times", "{", newer_ann, 20, 10, 0, 0, "{", "person:u1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    SettingsSet a, b;
    Times times_a, times_b;
    // A side without a value gets no row but may still get a time below. That pair, a time and no
    // value, is how a deletion is carried.
    if (c.a) a[c.key] = *c.a;
    if (c.b) b[c.key] = *c.b;
    if (c.ta) times_a[c.key] = *c.ta;
    if (c.tb) times_b[c.key] = *c.tb;
    a["shared:key_times"] = times_text(times_a);
    b["shared:key_times"] = times_text(times_b);
    SettingsSet merged = vault::merge_settings(a, c.a_time, b, c.b_time);
    const Times times = settings::key_times(merged);
    // The larger time is kept whichever side won: the newer person from the first side still gets
    // 20, the second side's time. Using at() also requires the key to be listed when its time is 0
    // or its value is gone.
    EXPECT_EQ(times.at(c.key), std::max(c.ta.value_or(0), c.tb.value_or(0)));
    // What is left must be exactly the winning row, or nothing after a deletion.
    merged.erase("shared:key_times");
    if (c.expected) {
      EXPECT_EQ(merged, (SettingsSet{{c.key, *c.expected}}));
    } else {
      EXPECT_TRUE(merged.empty());
    }
  }
}

TEST(SettingsFollowMerge, KeyTimesAreTheUnionOfBothSides) {
  const SettingsSet a{{"quote", "on"}, {"font", "arial"}, {"shared:key_times", times_text({{"font", 5}, {"gone:a", 7}, {"gone:both", 3}})}};
  const SettingsSet b{{"quote", "off"}, {"smart_tabs", "on"}, {"shared:key_times", times_text({{"gone:b", 9}, {"gone:both", 8}})}};
  // "quote" has no key time on either side, so it is 0 against 0 and the settings time 2 beats 1,
  // giving "off". "font" wins with 5 against a missing time read as 0.
  const SettingsSet merged = vault::merge_settings(a, 1, b, 2);
  // Keys without a time on either side get 0; keys deleted on both sides keep the larger time.
  EXPECT_EQ(settings::key_times(merged),
            (Times{{"font", 5}, {"gone:a", 7}, {"gone:b", 9}, {"gone:both", 8}, {"quote", 0}, {"smart_tabs", 0}}));
  EXPECT_EQ(merged.at("quote"), "off");
  EXPECT_EQ(merged.at("font"), "arial");
  EXPECT_EQ(merged.at("smart_tabs"), "on");
  // Three values and the times row; the "gone" keys live on only as times.
  EXPECT_EQ(merged.size(), 4u);
}

TEST_F(SettingsFollowTest, LocalDeletionStaysDeletedAgainstAnOlderVaultValueOnly) {
  put_setting(store(), "block:x@y.z", "1");
  // Puts the row into the snapshot. Without this offer the deletion below would leave nothing to
  // compare with and go unnoticed.
  offer();
  // Moves the row's time far back, so that the deletion's stamp is clearly later.
  put_setting(store(), "shared:key_times", times_text({{"block:x@y.z", 10}}));
  sql(store(), "DELETE FROM settings WHERE key = 'block:x@y.z'");
  // Finds the row missing and stamps the deletion with the current time.
  const auto [local, local_time] = offer();
  const std::int64_t deleted_at = settings::key_times(local).at("block:x@y.z");

  // The vault still has the value at time 10, before the deletion, so the merge must not bring it
  // back.
  const SettingsSet older_vault{{"block:x@y.z", "1"}, {"shared:key_times", times_text({{"block:x@y.z", 10}})}};
  EXPECT_FALSE(vault::merge_settings(local, local_time, older_vault, 1).contains("block:x@y.z"));

  // Five seconds after the deletion someone set the key again; the newer value has to come
  // through.
  const SettingsSet newer_vault{{"block:x@y.z", "2"},
                                {"shared:key_times", times_text({{"block:x@y.z", deleted_at + 5}})}};
  EXPECT_EQ(vault::merge_settings(local, local_time, newer_vault, 1).at("block:x@y.z"), "2");
}

// ---- applying a set ----

TEST_F(SettingsFollowTest, ApplyReplacesFollowedRowsAndLeavesLocalOnesAlone) {
  put_setting(store(), "quote", "off");
  put_setting(store(), "rule:1", "old rule");
  put_setting(store(), "theme", "dark");
  put_setting(store(), "inbox_order", "[2,1]");
  // "rule:1" has a time but no value, so it arrives as a deletion. "quote" is not mentioned at all
  // and is deleted just the same: a set is complete, not a list of changes. "rule:2" comes without
  // a time.
  const SettingsSet received{{"rule:2", "new rule"},
                             {"font", "times"},
                             {"shared:key_times", times_text({{"font", 40}, {"rule:1", 41}})}};
  apply(received, 777);

  EXPECT_EQ(get_setting(store(), "quote"), std::nullopt);  // followed, not in the set: deleted
  EXPECT_EQ(get_setting(store(), "rule:1"), std::nullopt);
  EXPECT_EQ(get_setting(store(), "rule:2"), "new rule");
  EXPECT_EQ(get_setting(store(), "font"), "times");
  // Stored as received, not stamped again, since applying is not a local change.
  EXPECT_EQ(get_setting(store(), "shared:key_times"), received.at("shared:key_times"));
  EXPECT_EQ(get_setting(store(), "theme"), "dark");  // stays on the device
  EXPECT_EQ(get_setting(store(), "inbox_order"), "[2,1]");
  EXPECT_EQ(get_setting(store(), "settings_changed_at"), "777");

  // The next offer finds nothing changed: the times are the received ones.
  const auto [set, time] = offer();
  EXPECT_EQ(time, 777);
  // Equal down to the times, which needs the apply to renew the snapshot along with the rows. With
  // the old snapshot, "font" and "rule:2" would count as local edits and get new times, and would
  // then win over the other computers.
  EXPECT_EQ(set, received);
}

TEST_F(SettingsFollowTest, ApiKeyTravelsAsASecretNeverAsARow) {
  apply({{"secret:ai_key", "sk-new"}, {"quote", "on"}});
  // Called "secret:ai_key" in the set and "ai-key" in the secret store.
  EXPECT_EQ(secrets_->items.at("ai-key"), "sk-new");
  EXPECT_EQ(get_setting(store(), "secret:ai_key"), std::nullopt);
  // Covers the snapshot row too, where the key may appear only as a digest.
  for (const auto& row : state()) EXPECT_EQ(row.find("sk-new"), std::string::npos) << row;
  // Applied, so not a local change: its time stays as received (none).
  EXPECT_FALSE(settings::key_times(offer().first).contains("secret:ai_key"));

  // A set without the key removes it from the secret store, by the same rule that deletes followed
  // rows missing from a set.
  apply({{"quote", "on"}});
  EXPECT_FALSE(secrets_->items.contains("ai-key"));
}

TEST_F(SettingsFollowTest, KeyNotFollowedHereIsNotStoredAndNextOfferRecordsItGone) {
  // "theme" stands for a key that another computer lets travel and this one does not.
  const SettingsSet received{{"quote", "on"}, {"theme", "dark"}, {"shared:key_times", times_text({{"theme", 30}})}};
  apply(received);
  EXPECT_EQ(get_setting(store(), "theme"), std::nullopt);
  const std::int64_t before = store::now_seconds();
  const auto [set, time] = offer();
  EXPECT_FALSE(set.contains("theme"));
  // The received time 30 does not stay: the offer finds the key missing here and records a
  // deletion at the current time.
  EXPECT_GE(settings::key_times(set).at("theme"), before);
}

TEST_F(SettingsFollowTest, ReceivedMarksReplaceEveryLocalMark) {
  const std::int64_t acct = add_account(store());
  const std::int64_t other = add_account(store(), "you@example.com");
  sql(store(), "INSERT INTO thread_marks (account_id, thread_id, pinned) VALUES (?1, 'pinned', 1)", acct);
  // On the second account, to show that the clearing is not limited to one account.
  sql(store(), "INSERT INTO thread_marks (account_id, thread_id, muted) VALUES (?1, 'muted', 1)", other);
  sql(store(), "INSERT INTO thread_marks (account_id, thread_id, snooze_until, snoozed_at) VALUES (?1, 'snoozed', 9, 8)",
      acct);
  // A follow-up already due keeps its start; one still waiting loses it.
  sql(store(), "INSERT INTO thread_marks (account_id, thread_id, follow_at, follow_set_at, follow_due) "
               "VALUES (?1, 'due', 50, 40, 1)", acct);
  sql(store(), "INSERT INTO thread_marks (account_id, thread_id, follow_at, follow_set_at) VALUES (?1, 'waiting', 50, 40)",
      acct);
  // The pin travels in a mark and is cleared, while the priority is not part of MarkCopy and has
  // to survive.
  sql(store(), "INSERT INTO thread_marks (account_id, thread_id, pinned, priority) VALUES (?1, 'chosen', 1, 'needs_you')",
      acct);

  apply({{"quote", "on"}});  // no "mark:" entry at all
  // The due follow-up loses its follow_at as well; only its start is left, as the next check
  // shows.
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT count(*) FROM thread_marks WHERE pinned = 1 OR muted = 1 OR "
                                             "snooze_until IS NOT NULL OR follow_at IS NOT NULL"),
            0);
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT follow_set_at FROM thread_marks WHERE thread_id = 'due'"), 40);
  EXPECT_EQ(sql_value<std::string>(store(), "SELECT priority FROM thread_marks WHERE thread_id = 'chosen'"), "needs_you");
  // The two left are 'due', for its start, and 'chosen', for its priority. The other four rows
  // carried nothing else and go.
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT count(*) FROM thread_marks"), 2) << "empty marks are dropped";

  // The last four values are snooze_until, snoozed_at, follow_at and follow_set_at, so this is a
  // pinned thread with a follow-up at 70, set at 60.
  const MarkCopy pin{sync_id(acct), "t9", true, false, std::nullopt, std::nullopt, 70, 60};
  // No account here has this sync id, so the mark has no row to attach to and must be skipped
  // without failing the apply.
  const MarkCopy elsewhere{.inbox = "ffffffffffffffffffffffffffffffff", .thread = "t1", .pinned = true};
  // The newline and space after the first record are allowed. The last one has a number where the
  // inbox text belongs; it is passed over and the others are still applied.
  apply({{"mark:" + pin.inbox + ":t9", pin.to_json_text() + "\n "},
         {"mark:" + elsewhere.inbox + ":t1", elsewhere.to_json_text()},
         {"mark:broken", "{\"inbox\":1}"}});
  // The sync id in the mark has been turned back into this database's account id.
  EXPECT_EQ(sql_value<std::string>(store(), "SELECT json_array(account_id, pinned, muted, follow_at, follow_set_at) "
                                            "FROM thread_marks WHERE thread_id = 't9'"),
            "[" + std::to_string(acct) + ",1,0,70,60]");
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT count(*) FROM thread_marks WHERE thread_id = 't1'"), 0);
}

TEST_F(SettingsFollowTest, SenderTabsScreenerAndPictures) {
  const std::int64_t folder = add_folder(store(), add_account(store()), "INBOX", "inbox");
  auto message = [&](std::uint32_t uid, std::string from, bool screened) {
    MessageRow m;
    m.folder_id = folder;
    m.uid = uid;
    m.from_addr = std::move(from);
    m.screened = screened;
    return add_message(store(), m);
  };
  const std::int64_t ann = message(1, "Ann@Example.com", true);
  const std::int64_t bob = message(2, "bob@example.com", true);
  // Not held by the screener, so this message shows sorting apart from release.
  const std::int64_t cat = message(3, "cat@example.com", false);
  sql(store(), "INSERT INTO avatars (key, data, fetched_at) VALUES ('ann@example.com', 'x', 1)");
  auto category = [&](std::int64_t id) {
    return sql_value<std::string>(store(), "SELECT category FROM messages WHERE id = ?1", id);
  };
  auto screened = [&](std::int64_t id) {
    return sql_value<bool>(store(), "SELECT screened FROM messages WHERE id = ?1", id);
  };

  // The screener stays on: only the senders let in are released, whatever the case of the address.
  apply({{"screener", "on"},
         {"screen_ok:ann@example.com", "1"},
         {"sort:ann@example.com", "people"},
         {"sort:bob@example.com", "notifications"},
         {"sort:cat@example.com", "promotions"},
         {"sender_pictures", "on"}});
  EXPECT_FALSE(screened(ann));
  EXPECT_TRUE(screened(bob));
  EXPECT_EQ(category(ann), "general");
  // "people" and "notifications" both end as the category "general"; of the three choices here
  // only "promotions" gives a category of its own.
  EXPECT_EQ(category(bob), "general");
  EXPECT_EQ(category(cat), "promotions");
  EXPECT_EQ(get_setting(store(), "sort:ann@example.com"), "people") << "the row itself is stored as received";
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT count(*) FROM avatars"), 1);

  // Without "screener" = "on" everything held is released; "sender_pictures" off empties the cache.
  apply({{"sender_pictures", "off"}});
  // Bob has no "screen_ok:" row, then or now; his mail is released because this set does not have
  // the screener on.
  EXPECT_FALSE(screened(bob));
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT count(*) FROM avatars"), 0);
}

TEST_F(SettingsFollowTest, LearnedWordsKeepTheLargerCounts) {
  // Each count is merged by itself and the larger one stays: "win" goes from 5 and 1, with 2 and 4
  // received, to 5 and 4. "prize" is new, and "hello" stays although the set does not mention it.
  // Taking the larger count and not the sum means the same set can be applied again without
  // inflating the numbers.
  sql(store(), "INSERT INTO spam_words (word, spam, good) VALUES ('win', 5, 1), ('hello', 0, 9)");
  apply({{"filter:words", R"([["win",2,4],["prize",3,0]])"}});
  EXPECT_EQ(sql_value<std::string>(store(), "SELECT group_concat(word || ':' || spam || ':' || good, ' ') FROM "
                                            "(SELECT * FROM spam_words ORDER BY word)"),
            "hello:0:9 prize:3:0 win:5:4");
  const auto before = state();
  // The entry "bad" has no counts, and that spoils the whole list: "win" may not rise to 99 even
  // though its own entry is well formed.
  apply({{"filter:words", R"([["win",99,99],["bad"]])"}});  // unreadable: nothing merged
  auto after = state();
  // Only the word rows are counted, because the stored "filter:words" setting does change with the
  // apply.
  EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const std::string& r) { return r.starts_with("word "); }), 3);
  EXPECT_NE(std::find(after.begin(), after.end(), R"(word ["win",5,4])"), after.end());
}

TEST_F(SettingsFollowTest, PeopleTakeTheNewerCopy) {
  const PersonCopy saved{"u1", "Ann", {"ann@example.com"}, {}, "", "", 100, false};
  const PersonCopy gone{"u2", "Bob", {"bob@example.com"}, {}, "", "", 100, false};
  // The local times decide each case below: u1 at 100 meets a copy from 200, u2 at 100 a deletion
  // from 150, and u3 at 300 a copy from 200.
  sql(store(), "INSERT INTO people (uid, name, emails_json, updated_at) VALUES ('u1', 'Ann', '[\"ann@example.com\"]', 100), "
               "('u2', 'Bob', '[\"bob@example.com\"]', 100), ('u3', 'Cy', '[]', 300)");
  const PersonCopy newer{"u1", "Ann Lee", {"ann@example.com", "lee@example.com"}, {"+1 555"}, "Acme", "hi", 200, false};
  const PersonCopy deleted{"u2", "Bob", {}, {}, "", "", 150, true};
  const PersonCopy older{"u3", "Old Cy", {}, {}, "", "", 200, false};
  // Has no local row to beat, so it is added in spite of its early time 50.
  const PersonCopy fresh{"u4", "Dee", {"dee@example.com"}, {}, "", "", 50, false};
  apply({{"person:u1", newer.to_json_text()},
         {"person:u2", deleted.to_json_text()},
         {"person:u3", older.to_json_text()},
         {"person:u4", fresh.to_json_text()},
         {"person:u5", "not a person"}});
  auto people = store::saved_people(store());
  ASSERT_TRUE(people);
  std::vector<std::string> names;
  for (const auto& p : *people) names.push_back(p.name + "/" + std::to_string(p.updated_at));
  // u2 is missing because saved_people() leaves out deleted people, Cy keeps the local copy from
  // 300, and the unreadable u5 neither appears nor fails the apply.
  EXPECT_EQ(names, (std::vector<std::string>{"Ann Lee/200", "Cy/300", "Dee/50"}));
  EXPECT_EQ((*people)[0].phones, (std::vector<std::string>{"+1 555"}));
  // The row stays with its flag set, so the deletion keeps a time that later copies can be
  // compared with.
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT deleted FROM people WHERE uid = 'u2'"), 1);
}

TEST_F(SettingsFollowTest, SecretStoreFailureLeavesEverythingAsItWas) {
  // The setup puts a row into each table that state() reads, so a partial apply would show
  // wherever it happened.
  const std::int64_t acct = add_account(store());
  const std::int64_t folder = add_folder(store(), acct, "INBOX", "inbox");
  MessageRow m;
  m.folder_id = folder;
  m.screened = true;
  add_message(store(), m);
  put_setting(store(), "quote", "off");
  put_setting(store(), "rule:1", "mine");
  sql(store(), "INSERT INTO thread_marks (account_id, thread_id, pinned) VALUES (?1, 't1', 1)", acct);
  sql(store(), "INSERT INTO avatars (key, data, fetched_at) VALUES ('ann@example.com', 'x', 1)");
  sql(store(), "INSERT INTO spam_words (word, spam, good) VALUES ('win', 1, 1)");
  sql(store(), "INSERT INTO people (uid, name, updated_at) VALUES ('u1', 'Ann', 100)");
  ASSERT_TRUE(secrets_->set("ai-key", "sk-old"));
  // Has to come before the snapshot of the state: an offer writes the times and fingerprints, and
  // the last offer below can only leave the state equal if that was already done.
  offer();
  const auto before = state();

  // Would change every one of those tables if applied: it lacks "quote" and "rule:1", has no mark
  // for the pinned thread, leaves the screener off, turns pictures off, and brings larger word
  // counts and a newer Ann.
  const SettingsSet received{
      {"secret:ai_key", "sk-new"},
      {"sender_pictures", "off"},
      {"sort:ann@example.com", "promotions"},
      {"filter:words", R"([["win",7,7]])"},
      {"person:u1", PersonCopy{"u1", "Ann Lee", {}, {}, "", "", 200, false}.to_json_text()},
      {"font", "times"},
  };
  // Writing and removing the key are separate calls on the secret store, and each must be able to
  // fail without a trace.
  for (bool with_key : {true, false}) {
    SCOPED_TRACE(with_key ? "the key is written" : "the key is removed");
    SettingsSet set = received;
    if (!with_key) set.erase("secret:ai_key");
    secrets_->fail_writes = true;
    auto r = vault::apply_shared_settings(engine_->store(), engine_->secrets(), set, 999);
    // Reset before the assertions, so a failing one cannot leave the fault switched on for later
    // steps.
    secrets_->fail_writes = false;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "secret");
    EXPECT_EQ(state(), before);
    EXPECT_EQ(secrets_->items.at("ai-key"), "sk-old");
  }
  // Nothing half-applied shows up as a local change at the next offer.
  const auto [set, time] = offer();
  EXPECT_EQ(set.at("quote"), "off");
  // Times and fingerprints are part of this comparison, so no row was stamped again after the two
  // failed applies.
  EXPECT_EQ(state(), before);
}

TEST_F(SettingsFollowTest, FailedCommitPutsTheEarlierApiKeyBack) {
  put_setting(store(), "quote", "off");
  ASSERT_TRUE(secrets_->set("ai-key", "sk-old"));
  const auto before = state();
  // A commit hook that refuses turns the store's COMMIT into a rollback, after the key was written.
  {
    // The hook belongs to this SQLite connection, so the test relies on the apply committing on
    // the same one. The block gives the connection back before the apply asks for it.
    auto conn = store().db();
    sqlite3_commit_hook(conn->raw(), [](void*) { return 1; }, nullptr);
  }
  // The earlier key must return both after being overwritten and after being removed.
  for (bool with_key : {true, false}) {
    SCOPED_TRACE(with_key ? "the key is written" : "the key is removed");
    SettingsSet set{{"quote", "on"}};
    if (with_key) set["secret:ai_key"] = "sk-new";
    auto r = vault::apply_shared_settings(engine_->store(), engine_->secrets(), set, 5);
    ASSERT_FALSE(r);
    // The error is the database's, which shows that the secret store accepted the write and the
    // commit failed afterwards.
    EXPECT_EQ(r.error().code(), "db");
    EXPECT_EQ(state(), before);
    // A database rollback does not reach the secret store, so the old key is here only if the
    // apply wrote it back itself.
    EXPECT_EQ(secrets_->items.at("ai-key"), "sk-old");
  }
  {
    // A null callback takes the hook off, so that the store can commit normally again.
    auto conn = store().db();
    sqlite3_commit_hook(conn->raw(), nullptr, nullptr);
  }
}

TEST_F(SettingsFollowTest, SecretReadFailureEndsTheOfferAndTheApply) {
  secrets_->fail_reads = true;
  EXPECT_EQ(vault::shared_settings(engine_->store(), engine_->secrets()).error().code(), "secret");
  const auto before = state();
  // The apply reads the secret store as well as writing it: it needs the earlier key in order to
  // put it back if the commit fails. When that read fails it has to stop before any row changes.
  EXPECT_EQ(vault::apply_shared_settings(engine_->store(), engine_->secrets(), {{"quote", "on"}}, 5).error().code(),
            "secret");
  EXPECT_EQ(state(), before);
}

// ---- the store operations other features call on their own ----

TEST_F(SettingsFollowTest, StoreMarksAndScreenerReleaseOnTheirOwn) {
  const std::int64_t acct = add_account(store());
  const std::int64_t folder = add_folder(store(), acct, "INBOX", "inbox");
  sql(store(), "INSERT INTO thread_marks (account_id, thread_id, muted) VALUES (?1, 'old', 1)", acct);
  const MarkCopy snooze{.inbox = sync_id(acct), .thread = "t2", .snooze_until = 90, .snoozed_at = 80};
  // The span is the complete new list for all accounts, so the muted thread 'old', which is not in
  // it, loses its mark and its row.
  ASSERT_TRUE(store::replace_marks(store(), std::span<const MarkCopy>(&snooze, 1)));
  EXPECT_EQ(sql_value<std::string>(store(), "SELECT group_concat(json_array(thread_id, muted, snooze_until, snoozed_at)) "
                                            "FROM thread_marks"),
            R"(["t2",0,90,80])");

  MessageRow m;
  m.folder_id = folder;
  m.screened = true;
  m.from_addr = "Ann@Example.com";
  add_message(store(), m);
  // The same struct is used again for a second message; the uid has to differ because both are in
  // one folder.
  m.uid = 2;
  m.from_addr = "bob@example.com";
  add_message(store(), m);
  // Written in a different case from the stored sender, who must still be found; the other
  // sender's message stays held.
  ASSERT_TRUE(store::clear_screened_for(store(), "ann@EXAMPLE.com"));
  EXPECT_EQ(sql_value<std::string>(store(), "SELECT group_concat(from_addr || '=' || screened) FROM "
                                            "(SELECT * FROM messages ORDER BY uid)"),
            "Ann@Example.com=0,bob@example.com=1");
}

// ---- the records carried in rows ----

TEST(SettingsFollowRecords, MarkCopyReads) {
  // Four different numbers for the four times, so two swapped fields would show in the text.
  const MarkCopy full{"abc", "t1", true, true, 5, 4, 3, 2};
  // The exact text matters because marks travel as setting values, which are compared by
  // fingerprint: another member order would look like a change.
  EXPECT_EQ(full.to_json_text(),
            R"({"inbox":"abc","thread":"t1","pinned":true,"muted":true,"snooze_until":5,"snoozed_at":4,)"
            R"("follow_at":3,"follow_set_at":2})");
  EXPECT_EQ(MarkCopy::read(full.to_json_text() + " \n\t"), full);
  // Times that are not set must come back as not set, and not as 0.
  EXPECT_EQ(MarkCopy::read(MarkCopy{.inbox = "abc", .thread = "t1"}.to_json_text()), (MarkCopy{.inbox = "abc", .thread = "t1"}));
  // Refused are empty text, a list, a missing thread, a number for a flag, text for a time, and
  // anything but white space after the record. Each gives no value at all, never a partly filled
  // mark.
  for (std::string_view bad : {"", "[]", R"({"inbox":"a"})", R"({"inbox":"a","thread":"t","pinned":1})",
                               R"({"inbox":"a","thread":"t","follow_at":"3"})", R"({"inbox":"a","thread":"t"} x)"}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_EQ(MarkCopy::read(bad), std::nullopt);
  }
}

TEST(SettingsFollowRecords, NewerPersonCopy) {
  const std::string at100 = PersonCopy{"u1", "A", {}, {}, "", "", 100, false}.to_json_text();
  const std::string at200 = PersonCopy{"u1", "B", {}, {}, "", "", 200, true}.to_json_text();
  // The deleted flag has to survive the reading, since a removed person travels as a record like
  // any other.
  EXPECT_EQ(PersonCopy::read(at200), (PersonCopy{"u1", "B", {}, {}, "", "", 200, true}));
  struct Case {
    std::string_view name, key;
    std::optional<std::string> first, second;
    std::optional<bool> expected;
  };
  // The answer has three states: true when the second is newer, false when the first is, and none
  // when the copies cannot decide, which leaves the choice to the key times. The "rule:u1" case
  // uses the same two texts as the first one, so the key's prefix alone rules it out.
  const Case cases[] = {
      {"second newer", "person:u1", at100, at200, true},
      {"first newer", "person:u1", at200, at100, false},
      {"equal", "person:u1", at100, at100, std::nullopt},
      {"other prefix", "rule:u1", at100, at200, std::nullopt},
      {"one side missing", "person:u1", std::nullopt, at200, std::nullopt},
      {"unreadable", "person:u1", R"({"uid":"u1","updated_at":"9"})", at200, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    // The views point into the strings of the case, which outlive the call. The conversion is
    // written out so that an absent text stays absent and does not become an empty one.
    auto view = [](const std::optional<std::string>& s) {
      return s ? std::optional<std::string_view>(*s) : std::nullopt;
    };
    EXPECT_EQ(people::newer_copy(c.key, view(c.first), view(c.second)), c.expected);
  }
}

}  // namespace
}  // namespace velmio
