// Uids and flags: stored-uid queries, the server's flags with held local seen changes (under an
// injected monotonic clock), range reconciliation and removal of what the server no longer has.
#include <gtest/gtest.h>

#include "support/store_fixture.h"
#include "store/flags.h"
#include "store/json.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::flagged_of;
using testing::ok;
using testing::seen_of;
using Flags = RemoteFlags;
using Clock = std::chrono::steady_clock;

// The members initialise in the order written, after the base class has its store: the folder
// needs the account's id, so the two lines can't change places.
struct FlagsTest : testing::StoreTest {
  std::int64_t account = add_account(store);
  std::int64_t folder = add_folder(store, account, "INBOX", "inbox");

  // Builds the record that set_seen_held_at takes for one saved message. The hold is later looked
  // up by folder and uid, so both must match the row that id belongs to.
  ThreadCopy copy(std::uint32_t uid, std::int64_t id) {
    ThreadCopy c;
    c.id = id;
    c.folder_id = folder;
    c.uid = uid;
    return c;
  }
};

TEST_F(FlagsTest, StoredUidQueries) {
  const std::int64_t other = add_folder(store, account, "Other");
  const std::int64_t id3 = add_message(store, {.folder_id = folder, .uid = 3});
  add_message(store, {.folder_id = folder, .uid = 4'294'967'295u});
  add_message(store, {.folder_id = other, .uid = 7});
  // Only uid 3 is saved in this folder. Uid 7 exists, but in the other folder, so it must still
  // count as not saved here. It is asked for twice: uids_not_saved keeps the order and the repeat
  // (7, 7, 9), while saved_uids answers with a set.
  const std::vector<std::uint32_t> asked{7, 3, 7, 9};
  EXPECT_EQ(ok(store::uids_not_saved(store, folder, asked)), (std::vector<std::uint32_t>{7, 7, 9}));
  EXPECT_EQ(ok(store::saved_uids(store, folder, asked)), (std::set<std::uint32_t>{3}));
  EXPECT_EQ(ok(store::message_ids_for_uids(store, folder, asked)), (std::vector<std::int64_t>{id3}));
  EXPECT_TRUE(ok(store::saved_uids(store, folder, {})).empty());
  EXPECT_TRUE(ok(store::message_ids_for_uids(store, folder, {})).empty());
  EXPECT_EQ(ok(store::saved_count(store, folder)), 2u);
  // Sorted before the comparison because the test doesn't rely on the order of local_uids. The
  // largest 32-bit uid has to come back unsigned and whole.
  auto local = ok(store::local_uids(store, folder));
  std::sort(local.begin(), local.end());
  EXPECT_EQ(local, (std::vector<std::uint32_t>{3, 4'294'967'295u}));
  // A long list stays one bound statement.
  std::vector<std::uint32_t> many(20'000);
  // The list runs from 1 to 20,000 and only uid 3 of it is saved, so 19,999 are missing. The other
  // saved uid lies far above the range.
  for (std::uint32_t i = 0; i < many.size(); ++i) many[i] = i + 1;
  EXPECT_EQ(ok(store::uids_not_saved(store, folder, many)).size(), many.size() - 1);
}

TEST_F(FlagsTest, NewestSavedMessage) {
  EXPECT_EQ(ok(store::newest_saved_message(store)), 0);
  add_message(store, {.folder_id = folder, .uid = 1});
  const std::int64_t id = add_message(store, {.folder_id = folder, .uid = 2});
  EXPECT_EQ(ok(store::newest_saved_message(store)), id);
}

TEST_F(FlagsTest, ApplyFlagsCountsOnlyRealChanges) {
  add_message(store, {.folder_id = folder, .uid = 1, .seen = true});
  add_message(store, {.folder_id = folder, .uid = 2});
  // The fields are uid, seen, flagged. Uid 1 already has this state, uid 2 gains its flag and uid
  // 99 isn't stored, so exactly one row changes. Applying the same list again finds nothing left
  // to change.
  const std::vector<Flags> flags{{1, true, false}, {2, false, true}, {99, true, true}};
  EXPECT_EQ(ok(store::apply_flags(store, folder, flags, false)), 1);
  EXPECT_TRUE(flagged_of(store, folder, 2));
  EXPECT_EQ(ok(store::apply_flags(store, folder, flags, false)), 0);
  EXPECT_EQ(ok(store::apply_flags(store, folder, {}, false)), 0);
  // Both seen values are the opposite of the stored ones and both flagged values equal them. With
  // skip_seen on, that leaves no difference to write, hence 0.
  const std::vector<Flags> unseen_all{{1, false, false}, {2, true, true}};
  EXPECT_EQ(ok(store::apply_flags(store, folder, unseen_all, true)), 0);  // skip_seen: seen never moves
  EXPECT_TRUE(seen_of(store, folder, 1));
  EXPECT_FALSE(seen_of(store, folder, 2));
}

TEST_F(FlagsTest, HeldSeenChangesHoldForTheirTime) {
  struct Case {
    const char* name;
    std::optional<bool> answer;  // the server's answer to the local change, given 10 s after it
    std::chrono::seconds sync_after;  // from the local change
    bool local_kept;
  };
  // A hold ends exactly at its limit: 300 s from the change while unanswered, 60 s from the answer
  // once confirmed. With the answer at 10 s, a sync at 69 s is still inside and one at 70 s is
  // out. At 100 s the unanswered hold would still be running, so that row shows the shorter one
  // has taken its place.
  const Case cases[] = {
      {"unanswered, 299 s", std::nullopt, 299s, true},
      {"unanswered, 300 s", std::nullopt, 300s, false},
      {"confirmed, 59 s after the answer", true, 69s, true},
      {"confirmed, 60 s after the answer", true, 70s, false},
      {"confirmed replaces the longer hold", true, 100s, false},
      {"refused: the server's state at once", false, 11s, false},
  };
  std::uint32_t uid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new uid for each case keeps the holds of earlier cases, which stay in the same store, away
    // from this one.
    ++uid;
    const std::int64_t id = add_message(store, {.folder_id = folder, .uid = uid});
    const Clock::time_point t0 = Clock::now();
    const std::vector<ThreadCopy> copies{copy(uid, id)};
    ASSERT_TRUE(store::set_seen_held_at(store, copies, true, t0));
    EXPECT_TRUE(seen_of(store, folder, uid));
    const std::vector<std::pair<std::int64_t, std::uint32_t>> keys{{folder, uid}};
    if (c.answer) store::seen_heard_at(store, keys, *c.answer, t0 + 10s);
    // The server still reports the old state (unseen) and a new flag.
    const std::vector<Flags> server{{uid, false, true}};
    // The result is 1 in each case: the new flag alone changes the row, and a row whose seen state
    // falls back as well is still counted once.
    EXPECT_EQ(ok(store::apply_flags_at(store, folder, server, false, t0 + c.sync_after)), 1);
    EXPECT_EQ(seen_of(store, folder, uid), c.local_kept);
    EXPECT_TRUE(flagged_of(store, folder, uid));  // flagged always follows the server
  }
}

TEST_F(FlagsTest, ExpiredHoldsAreDroppedAndANewChangeStartsOver) {
  const std::int64_t id = add_message(store, {.folder_id = folder, .uid = 1});
  const Clock::time_point t0 = Clock::now();
  const std::vector<ThreadCopy> copies{copy(1, id)};
  ASSERT_TRUE(store::set_seen_held_at(store, copies, true, t0));
  store::seen_heard_at(store, std::vector<std::pair<std::int64_t, std::uint32_t>>{{folder, 1}}, true, t0);
  // A new local change after the confirmation is unanswered again: 300 s, not 60 s.
  ASSERT_TRUE(store::set_seen_held_at(store, copies, true, t0 + 30s));
  const std::vector<Flags> server{{1, false, false}};
  // This is 170 s after the second change. The confirmation's 60 s are long over, so only a fresh
  // 300 s hold can explain that nothing changes.
  EXPECT_EQ(ok(store::apply_flags_at(store, folder, server, false, t0 + 200s)), 0);
  EXPECT_TRUE(seen_of(store, folder, 1));
  // 330 s is exactly 300 s after the change made at 30 s, so the hold has ended and the server's
  // unseen state is written.
  EXPECT_EQ(ok(store::apply_flags_at(store, folder, server, false, t0 + 330s)), 1);
  EXPECT_FALSE(seen_of(store, folder, 1));
  {
    // The held changes are shared state and are read only under their mutex. The inner block gives
    // the lock back before the store is called again. The empty map shows that apply_flags_at
    // erases an expired hold and doesn't just ignore it.
    std::lock_guard lock(store.held_seen().mutex);
    EXPECT_TRUE(store.held_seen().changes.empty());
  }
  // With skip_seen the seen state never follows the server, held or not.
  ASSERT_TRUE(store::set_seen_held_at(store, copies, true, t0 + 400s));
  const std::vector<Flags> flagged{{1, false, true}};
  // The hold began at 400 s and is long over at 1000 s, so it is skip_seen alone that keeps the
  // message seen. The one change counted is the flag.
  EXPECT_EQ(ok(store::apply_flags_at(store, folder, flagged, true, t0 + 1000s)), 1);
  EXPECT_TRUE(seen_of(store, folder, 1));
}

TEST_F(FlagsTest, ReconcileAlignsARange) {
  // Uids 10 and 20 lie on the bounds of the range and 9 and 21 just outside, which shows that both
  // bounds are included.
  for (std::uint32_t uid : {9u, 10u, 15u, 20u, 21u}) add_message(store, {.folder_id = folder, .uid = uid});
  const std::vector<Flags> listed{{15, true, true}};
  // The 2 counts removed messages only (10 and 20). Uid 15 gets new flags in the same call and
  // isn't part of the number.
  EXPECT_EQ(ok(store::reconcile(store, folder, 10, 20, listed, false)), 2);
  EXPECT_EQ(ok(store::uids_not_saved(store, folder, std::vector<std::uint32_t>{9, 10, 15, 20, 21})),
            (std::vector<std::uint32_t>{10, 20}));
  EXPECT_TRUE(seen_of(store, folder, 15));
  const std::vector<Flags> flagged_only{{15, false, false}};
  EXPECT_EQ(ok(store::reconcile(store, folder, 10, 20, flagged_only, true)), 0);
  EXPECT_TRUE(seen_of(store, folder, 15));
  EXPECT_FALSE(flagged_of(store, folder, 15));
  // The server reports the folder empty: everything goes, up to the largest uid.
  add_message(store, {.folder_id = folder, .uid = 4'294'967'295u});
  // Four messages are left by now: 9, 15, 21 and the one with the largest uid.
  EXPECT_EQ(ok(store::reconcile(store, folder, 0, 4'294'967'295u, {}, false)), 4);
  EXPECT_EQ(ok(store::saved_count(store, folder)), 0u);
}

TEST_F(FlagsTest, RemoveGoneStopsAtTheLimit) {
  for (std::uint32_t uid : {10u, 50u, 100u, 150u}) add_message(store, {.folder_id = folder, .uid = uid});
  // The set holds the uids the server still has. Uid 50 is missing from it and goes. Uid 150 is
  // missing too but lies above the limit, so it stays.
  EXPECT_EQ(ok(store::remove_gone(store, folder, {10, 100}, 100)), 1);
  EXPECT_EQ(ok(store::uids_not_saved(store, folder, std::vector<std::uint32_t>{10, 50, 100, 150})),
            (std::vector<std::uint32_t>{50}));
  // With the limit at 99 only uid 10 is in reach; 100 and 150 remain. A limit of 0 reaches no
  // message, even with an empty set.
  EXPECT_EQ(ok(store::remove_gone(store, folder, {}, 99)), 1);  // an empty set: everything up to the limit
  EXPECT_EQ(ok(store::saved_count(store, folder)), 2u);
  EXPECT_EQ(ok(store::remove_gone(store, folder, {}, 0)), 0);
}

}  // namespace
}  // namespace velmio
