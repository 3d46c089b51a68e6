// The brief's three store counts and the upcoming due dates against an in-memory store: each
// count's window and what it leaves out, and the due list's window, folders and order.
#include "store/brief.h"

#include <gtest/gtest.h>

#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::kDay;
using testing::MessageRow;
using testing::ok;
using testing::sql;

constexpr std::int64_t kHour = 3'600;

class BriefStoreTest : public testing::StoreTest {
 protected:
  // Runs before each test, on that test's own store, so the ids kept here are always those of the
  // current account and folders.
  void SetUp() override {
    account_ = add_account(store);
    inbox_ = add_folder(store, account_, "INBOX", "inbox");
    sent_ = add_folder(store, account_, "Sent", "sent");
    junk_ = add_folder(store, account_, "Junk", "junk");
    archive_ = add_folder(store, account_, "Archive", "archive");
  }
  // A message dated `age` seconds before now_, with a due date `due` seconds from now_ when given.
  std::int64_t message(std::int64_t folder, std::string thread, std::int64_t age, std::string from = "ann@example.org",
                       std::optional<std::int64_t> due = std::nullopt) {
    MessageRow m;
    m.folder_id = folder;
    // A new uid for each message, so that no two in a folder share one.
    m.uid = ++uid_;
    m.thread_id = std::move(thread);
    m.from_addr = std::move(from);
    // The two offsets point opposite ways: age counts back from now_, while due counts forward, so
    // a negative due lies in the past.
    m.date = now_ - age;
    const std::int64_t id = add_message(store, m);
    // The due date is written by a separate UPDATE; leaving out due keeps the row as add_message
    // made it.
    if (due) sql(store, "UPDATE messages SET due_at = ?2 WHERE id = ?1", id, now_ + *due);
    return id;
  }

  // A fixed time in place of the real clock, so that offsets of a single second give the same
  // result on each run.
  const std::int64_t now_ = testing::kT0;
  std::uint32_t uid_ = 0;
  std::int64_t account_ = 0;
  std::int64_t inbox_ = 0;
  std::int64_t sent_ = 0;
  std::int64_t junk_ = 0;
  std::int64_t archive_ = 0;
};

TEST_F(BriefStoreTest, NothingToCountIsThreeZeros) {
  EXPECT_EQ(ok(store::brief_counts(store, now_)), store::BriefCounts{});
}

TEST_F(BriefStoreTest, DeadlinesCountInboxConversationsDueWithinTwoDaysEitherWay) {
  // Both ends of the window count: exactly two days back and two days ahead are in, and one second
  // further either way is out. The mail itself is ten days old, which shows that only the due date
  // matters.
  message(inbox_, "due-back", 10 * kDay, "ann@example.org", -2 * kDay);
  message(inbox_, "due-ahead", 10 * kDay, "ann@example.org", 2 * kDay);
  // Two due messages of one conversation count once, which makes three with due-back and
  // due-ahead.
  message(inbox_, "two-in-one", 10 * kDay, "ann@example.org", kHour);
  message(inbox_, "two-in-one", 9 * kDay, "ann@example.org", 2 * kHour);
  message(inbox_, "too-late", 10 * kDay, "ann@example.org", 2 * kDay + 1);
  message(inbox_, "too-early", 10 * kDay, "ann@example.org", -2 * kDay - 1);
  message(archive_, "archived", 10 * kDay, "ann@example.org", kHour);
  EXPECT_EQ(ok(store::brief_counts(store, now_)).deadlines, 3);
}

TEST_F(BriefStoreTest, MaybeRealIsRecentJunkFromAContactOrInAConversationTheUserWroteIn) {
  sql(store, "INSERT INTO contacts (address) VALUES ('friend@example.org')");
  message(junk_, "friend", kDay, "Friend@Example.org");  // a contact, any case
  // Sent 20 days ago, so the 14-day limit applies to the junk message and not to the user's own
  // mail in the conversation.
  message(sent_, "mine", 20 * kDay, "me@example.com");
  message(junk_, "mine", kDay, "stranger@example.net");  // the user wrote in this conversation
  message(junk_, "old-friend", 14 * kDay + 1, "friend@example.org");  // older than 14 days
  message(junk_, "stranger", kDay, "stranger@example.net");
  message(inbox_, "friend-inbox", kDay, "friend@example.org");  // not junk
  // Another account's sent mail of the same conversation id says nothing about this one.
  const std::int64_t other = add_account(store, "other@example.com");
  message(add_folder(store, other, "Sent", "sent"), "shared", 20 * kDay, "other@example.com");
  message(junk_, "shared", kDay, "stranger@example.net");
  // Only "friend" and the junk message in "mine" remain.
  EXPECT_EQ(ok(store::brief_counts(store, now_)).maybe_real, 2);
}

TEST_F(BriefStoreTest, SortedIsInboxMailOfTheLastDayThatDoesNotNeedTheUser) {
  const std::int64_t needs = message(inbox_, "a", kHour);
  const std::int64_t rest = message(inbox_, "b", kHour);
  message(inbox_, "c", kHour);  // undecided counts too
  // Given the priority "rest" below like message b, so its age, one second over a day, is the only
  // thing that leaves it out.
  const std::int64_t old = message(inbox_, "d", kDay + 1);
  message(archive_, "e", kHour);
  sql(store, "UPDATE messages SET priority = 'needs_you' WHERE id = ?1", needs);
  sql(store, "UPDATE messages SET priority = 'rest' WHERE id IN (?1, ?2)", rest, old);
  // Messages b and c. The first needs the user, d is too old and e is not in the inbox.
  EXPECT_EQ(ok(store::brief_counts(store, now_)).sorted, 2);
}

TEST_F(BriefStoreTest, UpcomingDueMessagesFromADayBackToSixtyDaysAheadOutsideJunkTrashAndDrafts) {
  const std::int64_t trash = add_folder(store, account_, "Trash", "trash");
  const std::int64_t drafts = add_folder(store, account_, "Drafts", "drafts");
  // The latest due date is added first, so the expected order can only come from sorting by due
  // date and not from the order of insertion.
  const std::int64_t later = message(inbox_, "a", kDay, "ann@example.org", 59 * kDay);
  const std::int64_t back = message(inbox_, "b", kDay, "ann@example.org", -23 * kHour);
  const std::int64_t archived = message(archive_, "c", kDay, "ann@example.org", 10 * kDay);
  // From here each message fails for one reason: a second too early, a second too late, then junk,
  // trash, drafts, and finally no due date at all.
  message(inbox_, "d", kDay, "ann@example.org", -kDay - 1);
  message(inbox_, "e", kDay, "ann@example.org", 60 * kDay + 1);
  message(junk_, "f", kDay, "ann@example.org", kDay);
  message(trash, "g", kDay, "ann@example.org", kDay);
  message(drafts, "h", kDay, "ann@example.org", kDay);
  message(inbox_, "i", kDay);
  EXPECT_EQ(ok(store::upcoming_due_messages(store, now_, 10)), (std::vector<std::int64_t>{back, archived, later}));
  // With a limit, the earliest due dates are the ones kept; a limit of 0 gives an empty list, not
  // an unlimited one.
  EXPECT_EQ(ok(store::upcoming_due_messages(store, now_, 2)), (std::vector<std::int64_t>{back, archived}));
  EXPECT_TRUE(ok(store::upcoming_due_messages(store, now_, 0)).empty());
}

}  // namespace
}  // namespace velmio
