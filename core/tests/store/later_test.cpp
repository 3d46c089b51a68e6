// The Later marks the mail actions touch, against an in-memory store: which conversation a key
// stands for, and clearing the returned state without losing the other marks.
#include <gtest/gtest.h>

#include "store/later.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::sql;
using testing::sql_value;

// A key of the form "msg:" plus a row id resolves to the conversation that message belongs to. A
// key of another shape is handed back as it came, so callers can pass either kind without sorting
// them first.
TEST(Later, RealThread) {
  Store store = testing::open_store();
  const std::int64_t account = testing::add_account(store);
  const std::int64_t inbox = testing::add_folder(store, account, "INBOX", "inbox");
  const std::int64_t id = testing::add_message(store, {.folder_id = inbox, .thread_id = "conv-1"});
  EXPECT_EQ(testing::ok(store::real_thread(store, "msg:" + std::to_string(id))), "conv-1");
  EXPECT_EQ(testing::ok(store::real_thread(store, "conv-9")), "conv-9") << "any other key comes back";
  // The prefix alone does not make a message key: without a number after it the text counts as a
  // plain thread id, not as an error.
  EXPECT_EQ(testing::ok(store::real_thread(store, "msg:x")), "msg:x");
  // The store holds one message, so id + 100 has no row. A well-formed key whose message is gone
  // must fail with not_found rather than come back as if it were a thread id.
  auto gone = store::real_thread(store, "msg:" + std::to_string(id + 100));
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), CoreError::not_found("message"));
}

// The overload with an account limits the lookup to that account's messages. The same key gives
// "conv-1" under its owner and not_found under the other account, although the row exists.
TEST(Later, RealThreadUnderAnAccountNamesOnlyItsOwnMessages) {
  Store store = testing::open_store();
  const std::int64_t mine = testing::add_account(store);
  const std::int64_t other = testing::add_account(store, "other@example.com");
  const std::int64_t inbox = testing::add_folder(store, mine, "INBOX", "inbox");
  const std::int64_t id = testing::add_message(store, {.folder_id = inbox, .thread_id = "conv-1"});
  const std::string key = "msg:" + std::to_string(id);
  EXPECT_EQ(testing::ok(store::real_thread(store, mine, key)), "conv-1");
  auto foreign = store::real_thread(store, other, key);
  ASSERT_FALSE(foreign) << "another inbox's message is not this account's conversation";
  EXPECT_EQ(foreign.error(), CoreError::not_found("message"));
  EXPECT_EQ(testing::ok(store::real_thread(store, other, "conv-1")), "conv-1") << "plain ids are not looked up";
  EXPECT_EQ(testing::ok(store::real_thread(store, other, "msg:ab")), "msg:ab");
}

// Clearing removes both returned_at and follow_due. The row itself goes too when nothing else is
// marked on it, and stays when a pin, a snooze or a chosen priority would be lost with it.
TEST(Later, ClearReturnedKeepsTheRowOnlyWhileAnotherMarkIsLeft) {
  Store store = testing::open_store();
  const std::int64_t account = testing::add_account(store);
  struct Case {
    const char* thread;
    const char* other_mark;  // a column set besides the returned state, or ""
    bool row_left;
  };
  const Case cases[] = {{"back", "", false}, {"pinned", "pinned = 1", true},
                        {"snoozed", "snooze_until = 5", true}, {"chosen", "priority = 'needs_you'", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thread);
    // Each case starts with both parts of the returned state set, so leaving either one behind is
    // caught by the second count below.
    sql(store, "INSERT INTO thread_marks (account_id, thread_id, returned_at, follow_due) VALUES (?1, ?2, 100, 1)",
        account, std::string(c.thread));
    // A column name cannot be a bound parameter, so the assignment is spliced into the SQL; the
    // thread id is still bound.
    if (*c.other_mark)
      sql(store, "UPDATE thread_marks SET " + std::string(c.other_mark) + " WHERE thread_id = ?1", std::string(c.thread));
    ASSERT_TRUE(store::clear_returned(store, account, c.thread));
    EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM thread_marks WHERE thread_id = ?1", std::string(c.thread)),
              c.row_left ? 1 : 0);
    // This holds for both outcomes: a deleted row is not counted, and a row that stayed is counted
    // if either returned_at or follow_due survived.
    EXPECT_EQ(sql_value<std::int64_t>(store,
                                      "SELECT COUNT(*) FROM thread_marks WHERE thread_id = ?1 "
                                      "AND (returned_at IS NOT NULL OR follow_due = 1)",
                                      std::string(c.thread)),
              0);
  }
  // Another account's conversation of the same id keeps its state.
  const std::int64_t other = testing::add_account(store, "other@example.com");
  sql(store, "INSERT INTO thread_marks (account_id, thread_id, returned_at) VALUES (?1, 'same', 100)", other);
  // The first account has no row for "same", and clearing nothing still succeeds.
  ASSERT_TRUE(store::clear_returned(store, account, "same"));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM thread_marks WHERE thread_id = 'same'"), 1);
}

}  // namespace
}  // namespace velmio
