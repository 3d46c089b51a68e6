// AI sorting and quick-reply storage against an in-memory store: the sorter's queue and its
// tab rule, bulk mail for the tabs, and the quick-reply queue with its three-day window.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/store.h"
#include "store/sorting.h"
#include "store/spam.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::MessageRow;
using testing::ok;
using testing::sql;
using testing::sql_value;

// Only the calls ending in _at take this time. mail_needing_quick_replies reads the database's own
// clock, so its test mail is dated separately.
constexpr std::int64_t kNow = 1'767'225'600;
// Three days in seconds: 3 × 86,400 = 259,200.
constexpr std::int64_t kWindow = 259'200;

// GoogleTest builds a new object for each test, so the ids are filled in again by SetUp and uid
// starts over from 0.
class SortingWorld : public testing::StoreTest {
 protected:
  void SetUp() override {
    account = add_account(store, "me@example.com");
    inbox = add_folder(store, account, "INBOX", "inbox");
    archive = add_folder(store, account, "Archive", "archive");
  }
  // set is pasted into the UPDATE as raw SQL, so pass only literals written in the test. It runs
  // after the insert and can therefore override the thread or the date given to the row.
  std::int64_t put(std::int64_t folder, const std::string& set = "", std::int64_t date = kNow - 100) {
    MessageRow row;
    row.folder_id = folder;
    row.uid = ++uid;
    // Each message gets its own thread, so none counts as an answer to another unless a test sets
    // the same thread_id on both.
    row.thread_id = std::string("t").append(std::to_string(uid));
    row.date = date;
    const auto id = add_message(store, row);
    if (!set.empty()) sql(store, "UPDATE messages SET " + set + " WHERE id = ?1", id);
    return id;
  }
  // Verdicts are stored under the message's key, not its id, so the key is looked up first. A
  // failed assertion here leaves only this helper, and the calling test goes on.
  void judge(std::int64_t id, std::int64_t risk) {
    const auto key = sql_value<std::string>(store, "SELECT message_key FROM messages WHERE id = ?1", id);
    ASSERT_TRUE(store::save_verdict(store, key, 0, risk, {}));
  }
  std::vector<std::int64_t> to_sort() {
    std::vector<std::int64_t> out;
    for (const auto& m : ok(store::mail_to_sort(store, account, 20))) out.push_back(m.id);
    return out;
  }

  std::int64_t account = 0;
  std::int64_t inbox = 0;
  std::int64_t archive = 0;
  std::uint32_t uid = 0;
};

TEST_F(SortingWorld, TheSorterWaitsForAVerdictBelowSpam) {
  const auto waiting = put(inbox, "old_mail = 0");
  const auto spam = put(inbox, "old_mail = 0");
  const auto first_look = put(inbox, "old_mail = 2");
  const auto read = put(inbox, "old_mail = 0, seen = 1");
  const auto checked = put(inbox, "old_mail = 0, ai_checked = 1");
  const auto elsewhere = put(archive, "old_mail = 0");
  EXPECT_TRUE(to_sort().empty());
  // Every message except the spam one gets a passing verdict of 1, so each of the others is held
  // back by its own column or folder and not by a missing verdict.
  for (auto id : {waiting, first_look, read, checked, elsewhere}) judge(id, 1);
  // Risk 1 lets mail through to the sorter and risk 2 holds it back.
  judge(spam, 2);
  EXPECT_EQ(to_sort(), std::vector<std::int64_t>{waiting});
  // Mail marked old_mail = 2 is left out of the queue until this call. Both messages carry the
  // same date, and the later added one comes first.
  ASSERT_TRUE(store::first_look_is_news(store));
  EXPECT_EQ(to_sort(), (std::vector<std::int64_t>{first_look, waiting}));
  ASSERT_TRUE(store::mark_ai_checked(store, first_look));
  EXPECT_EQ(to_sort(), std::vector<std::int64_t>{waiting});
}

TEST_F(SortingWorld, SavedSortKeepsAChosenTabAndReplacesTheLabel) {
  const auto chosen = put(inbox, "category = 'general', tab_chosen = 1");
  const auto free = put(inbox, "category = 'mass', ai_label = 'old'");
  // A null label shows as "-", so a cleared label can be told from an empty one.
  const auto read = [&](std::int64_t id) {
    return sql_value<std::string>(store, "SELECT category || '/' || COALESCE(ai_label, '-') FROM messages WHERE id = ?1",
                                  id);
  };
  // Only mail in the 'mass' category is listed, which leaves out the chosen message in 'general'.
  EXPECT_EQ(ok(store::mass_mail_to_sort(store, account)),
            (std::vector<store::MassMail>{{free, "ann@example.com", "Hello"}}));
  // tab_chosen protects the category alone; the label is still written.
  ASSERT_TRUE(store::save_ai_sort(store, chosen, "promotions", "Sale"));
  EXPECT_EQ(read(chosen), "general/Sale");
  // The two optional values act differently when null: a null category leaves the tab as it was,
  // while a null label, as in the next save, clears the old one.
  ASSERT_TRUE(store::save_ai_sort(store, free, std::nullopt, "Bills"));
  EXPECT_EQ(read(free), "mass/Bills");
  ASSERT_TRUE(store::save_ai_sort(store, free, "newsletters", std::nullopt));
  EXPECT_EQ(read(free), "newsletters/-");
  // Saving for an id that does not exist succeeds and does nothing the caller has to handle.
  ASSERT_TRUE(store::save_ai_sort(store, 9999, "newsletters", std::nullopt));
}

TEST_F(SortingWorld, QuickRepliesAndTheirQueue) {
  const std::string needs = "priority = 'needs_you'";
  // One second inside the window. Its neighbour below is exactly kWindow old and is left out, so
  // the limit itself does not count.
  const auto inside = put(inbox, needs, kNow - (kWindow - 1));
  put(inbox, needs, kNow - kWindow);                                   // exactly three days: too old
  put(inbox, needs + ", from_addr = 'ME@Example.com'", kNow - 50);     // the account's own mail
  put(inbox, "priority = 'good_to_know'", kNow - 50);                  // does not need the user
  put(archive, needs, kNow - 50);                                      // not in the inbox
  // The explicit thread_id replaces the one put() made up, which places this mail and the later
  // one in the archive in one conversation. That later message takes it off the queue.
  const auto answered = put(inbox, needs + ", thread_id = 'talk'", kNow - 500);
  put(archive, "thread_id = 'talk'", kNow - 400);                     // the user's later reply
  const auto newest = put(inbox, needs, kNow - 10);
  (void)answered;

  // Newest first: kNow - 10 comes ahead of the mail that is almost three days old, so a limit of 1
  // keeps the newest.
  EXPECT_EQ(ok(store::mail_needing_quick_replies_at(store, account, 3, kNow)),
            (std::vector<std::int64_t>{newest, inside}));
  EXPECT_EQ(ok(store::mail_needing_quick_replies_at(store, account, 1, kNow)), std::vector<std::int64_t>{newest});

  // Null means nothing was saved yet, while an empty list means the work was done and gave no
  // replies. Saving the empty list also takes the mail off the queue, so it is not asked about
  // again.
  EXPECT_EQ(ok(store::quick_replies(store, newest)), std::nullopt);
  ASSERT_TRUE(store::save_quick_replies(store, newest, {}));
  EXPECT_EQ(ok(store::quick_replies(store, newest)), std::vector<std::string>{});
  EXPECT_EQ(ok(store::mail_needing_quick_replies_at(store, account, 3, kNow)), std::vector<std::int64_t>{inside});
  ASSERT_TRUE(store::save_quick_replies(store, inside, {"Yes, see you", "Not today"}));
  // A second save replaces the whole list and does not add to it.
  ASSERT_TRUE(store::save_quick_replies(store, inside, {"Thanks!"}));
  EXPECT_EQ(ok(store::quick_replies(store, inside)), std::vector<std::string>{"Thanks!"});
  EXPECT_TRUE(ok(store::mail_needing_quick_replies_at(store, account, 3, kNow)).empty());

  // Empty text, an object, an array of numbers and a cut-off array all read as null, the same as
  // nothing saved. Only a complete array of strings is accepted.
  for (const char* stored : {"", "{\"a\":1}", "[1,2]", "[\"x\""}) {
    sql(store, "UPDATE quick_replies SET replies_json = ?2 WHERE message_id = ?1", inside, std::string(stored));
    EXPECT_EQ(ok(store::quick_replies(store, inside)), std::nullopt) << stored;
  }
  // The database's clock: recent mail shows, mail from long ago does not.
  const auto now_mail = put(inbox, needs + ", date = unixepoch() - 60");
  EXPECT_EQ(ok(store::mail_needing_quick_replies(store, account, 3)), std::vector<std::int64_t>{now_mail});
}

}  // namespace
}  // namespace velmio
