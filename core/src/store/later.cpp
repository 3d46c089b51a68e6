// The Later marks as the mail actions and the mark commands write them. The returned state is the
// pair (returned_at, follow_due): a snoozed conversation that came back, or one whose no-reply
// reminder fell due. Reading or moving a conversation answers it, so the actions clear both; the
// row itself goes only when no other mark (pin, mute, snooze, reminder, priority choice) is left.
#include "store/later.h"

#include "store/later_internal.h"
#include "store/mail_internal.h"

namespace velmio {

namespace {

// The marks that keep a row: the snooze's and follow-up's start times and the priority's reach
// mean nothing on their own.
constexpr std::string_view kDeleteEmpty =
    "DELETE FROM thread_marks WHERE account_id = ?1 AND thread_id = ?2 AND pinned = 0 AND muted = 0 "
    "AND snooze_until IS NULL AND returned_at IS NULL AND follow_at IS NULL AND follow_due = 0 "
    "AND priority IS NULL";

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
  auto emptied = conn->execute(kDeleteEmpty, account_id, thread_id);
  if (!emptied) return fail(emptied.error());
  return tx->commit();
}

Result<void> store::with_mark(const Store& store, std::int64_t account_id, std::string_view thread_id,
                              std::string_view clause, std::optional<std::int64_t> value) {
  auto conn = store.db();
  auto inserted =
      conn->execute("INSERT OR IGNORE INTO thread_marks (account_id, thread_id) VALUES (?1, ?2)", account_id, thread_id);
  if (!inserted) return fail(inserted.error());
  const std::string update =
      "UPDATE thread_marks SET " + std::string(clause) + " WHERE account_id = ?1 AND thread_id = ?2";
  auto updated = clause.find("?3") != std::string_view::npos
                     ? conn->execute(update, account_id, thread_id, value)
                     : conn->execute(update, account_id, thread_id);
  if (!updated) return fail(updated.error());
  auto emptied = conn->execute(kDeleteEmpty, account_id, thread_id);
  if (!emptied) return fail(emptied.error());
  return {};
}

Result<void> store::set_pinned(const Store& store, std::int64_t account_id, std::string_view thread_id, bool on) {
  return with_mark(store, account_id, thread_id, "pinned = ?3", on ? 1 : 0);
}

Result<void> store::set_muted(const Store& store, std::int64_t account_id, std::string_view thread_id, bool on) {
  return with_mark(store, account_id, thread_id, "muted = ?3", on ? 1 : 0);
}

Result<void> store::set_snooze(const Store& store, std::int64_t account_id, std::string_view thread_id,
                               std::optional<std::int64_t> until) {
  // A new snooze starts a new wait: the reply test counts mail from its start, and a return
  // shown from an earlier snooze is over.
  return with_mark(store, account_id, thread_id,
                   "snooze_until = ?3, snoozed_at = CASE WHEN ?3 IS NULL THEN NULL ELSE unixepoch() END, "
                   "returned_at = NULL",
                   until);
}

Result<void> store::set_follow_up(const Store& store, std::int64_t account_id, std::string_view thread_id,
                                  std::optional<std::int64_t> at) {
  return with_mark(store, account_id, thread_id,
                   "follow_at = ?3, follow_set_at = CASE WHEN ?3 IS NULL THEN NULL ELSE unixepoch() END, "
                   "follow_due = 0",
                   at);
}

Result<bool> store::is_muted(const Store& store, std::string_view rfc_id, std::int64_t account_id) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT 1 FROM messages m JOIN thread_marks k ON k.account_id = m.account_id AND k.thread_id = m.thread_id "
      "WHERE m.rfc_id = ?1 AND m.account_id = ?2 AND k.muted = 1 LIMIT 1");
  if (!st) return fail(st.error());
  st->bind(1, rfc_id);
  st->bind(2, account_id);
  auto row = st->maybe_one([](db::Row& r) { return r.i64(0); });
  if (!row) return fail(row.error());
  return row->has_value();
}

Result<std::vector<MarkCopy>> store::mark_copies(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT a.sync_id, k.thread_id, k.pinned, k.muted, k.snooze_until, k.snoozed_at, k.follow_at, k.follow_set_at "
      "FROM thread_marks k JOIN accounts a ON a.id = k.account_id "
      "WHERE k.pinned = 1 OR k.muted = 1 OR k.snooze_until IS NOT NULL OR k.follow_at IS NOT NULL "
      "ORDER BY a.sync_id, k.thread_id");
  if (!st) return fail(st.error());
  return st->all([](db::Row& r) {
    return MarkCopy{r.text(0),     r.text(1),     r.flag(2),     r.flag(3),
                    r.opt_i64(4), r.opt_i64(5), r.opt_i64(6), r.opt_i64(7)};
  });
}

}  // namespace velmio
