// Conversation marks received from the user's other devices. The received marks are the whole
// truth about pins, mutes, snoozes and follow-ups: every local one is cleared first and only the
// received ones are written back, so a mark removed elsewhere goes here too. A follow-up that is
// already due keeps its start, because the due work still needs it to report the wait; the
// "needs you" choice and a snooze's return time are local and stay.
#include "store/follow.h"
#include "store/follow_internal.h"

namespace velmio {

Result<void> store::replace_marks(db::Connection& conn, std::span<const MarkCopy> marks) {
  auto cleared = conn.execute(
      "UPDATE thread_marks SET pinned = 0, muted = 0, snooze_until = NULL, snoozed_at = NULL, follow_at = NULL, "
      "follow_set_at = CASE WHEN follow_due = 1 THEN follow_set_at END");
  if (!cleared) return fail(cleared.error());
  for (const MarkCopy& m : marks) {
    // The account is known by its sync id on every device; a mark of an account this device
    // does not have is left out.
    auto done = conn.execute(
        "INSERT INTO thread_marks (account_id, thread_id, pinned, muted, snooze_until, snoozed_at, follow_at, "
        "follow_set_at) SELECT id, ?2, ?3, ?4, ?5, ?6, ?7, ?8 FROM accounts WHERE sync_id = ?1 "
        "ON CONFLICT (account_id, thread_id) DO UPDATE SET pinned = excluded.pinned, muted = excluded.muted, "
        "snooze_until = excluded.snooze_until, snoozed_at = excluded.snoozed_at, follow_at = excluded.follow_at, "
        "follow_set_at = excluded.follow_set_at",
        m.inbox, m.thread, m.pinned, m.muted, m.snooze_until, m.snoozed_at, m.follow_at, m.follow_set_at);
    if (!done) return fail(done.error());
  }
  auto emptied = conn.execute(
      "DELETE FROM thread_marks WHERE pinned = 0 AND muted = 0 AND snooze_until IS NULL AND returned_at IS NULL "
      "AND follow_at IS NULL AND follow_due = 0 AND priority IS NULL");
  if (!emptied) return fail(emptied.error());
  return {};
}

Result<void> store::replace_marks(const Store& store, std::span<const MarkCopy> marks) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  if (auto done = store::replace_marks(*conn, marks); !done) return fail(done.error());
  return tx->commit();
}

}  // namespace velmio
