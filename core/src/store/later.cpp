// The Later marks as the mail actions touch them. The returned state is the pair (returned_at,
// follow_due): a snoozed conversation that came back, or one whose no-reply reminder fell due.
// Reading or moving a conversation answers it, so the actions clear both; the row itself goes
// only when no other mark (pin, mute, snooze, reminder, priority choice) is left on it.
#include "store/later.h"

#include "store/mail_internal.h"

namespace velmio {

namespace {

// The conversation of a "msg:" key, looked up within the account when one is given.
Result<std::string> thread_of_key(const Store& store, std::string_view thread_key, std::optional<std::int64_t> account_id) {
  const auto id = store::message_key_id(thread_key);
  if (!id) return std::string(thread_key);
  auto conn = store.db();
  auto st = conn->prepare("SELECT thread_id FROM messages WHERE id = ?1 AND (?2 IS NULL OR account_id = ?2)");
  if (!st) return fail(st.error());
  st->bind(1, *id);
  st->bind(2, account_id);
  auto thread = st->maybe_one([](db::Row& r) { return r.text(0); });
  if (!thread) return fail(thread.error());
  if (!*thread) return fail(CoreError::not_found("message"));
  return std::move(**thread);
}

}  // namespace

Result<std::string> store::real_thread(const Store& store, std::string_view thread_key) {
  return thread_of_key(store, thread_key, std::nullopt);
}

Result<std::string> store::real_thread(const Store& store, std::int64_t account_id, std::string_view thread_key) {
  return thread_of_key(store, thread_key, account_id);
}

Result<void> store::clear_returned(const Store& store, std::int64_t account_id, std::string_view thread_id) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  auto cleared = conn->execute(
      "UPDATE thread_marks SET returned_at = NULL, follow_due = 0 WHERE account_id = ?1 AND thread_id = ?2",
      account_id, thread_id);
  if (!cleared) return fail(cleared.error());
  auto emptied = conn->execute(
      "DELETE FROM thread_marks WHERE account_id = ?1 AND thread_id = ?2 AND pinned = 0 AND muted = 0 "
      "AND snooze_until IS NULL AND returned_at IS NULL AND follow_at IS NULL AND follow_due = 0 "
      "AND priority IS NULL",
      account_id, thread_id);
  if (!emptied) return fail(emptied.error());
  return tx->commit();
}

}  // namespace velmio
