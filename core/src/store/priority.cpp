// The store's side of the "needs you" priority: counting the conversations that need the user.
#include "store/priority.h"
#include "store/threads.h"
#include "store/threads_internal.h"

namespace velmio {

Result<std::int64_t> store::needs_you_count(const Store& store, std::int64_t folder_id, bool unread_only) {
  // Conversations of the folder's account, seen without bin, junk, drafts and draft messages, that
  // are neither muted nor snoozed, have a needs-you reason, satisfy the conversation rule and keep
  // at least one message in this inbox that the screener does not hold.
  const std::string sql =
      "SELECT COUNT(*) FROM (SELECT m.thread_id FROM messages m "
      "JOIN folders f ON f.id = m.folder_id "
      "LEFT JOIN thread_marks k ON k.account_id = m.account_id AND k.thread_id = m.thread_id "
      "WHERE m.account_id = (SELECT account_id FROM folders WHERE id = ?1) "
      "AND f.role NOT IN ('trash', 'junk', 'drafts') AND m.is_draft = 0 "
      "AND NOT EXISTS (SELECT 1 FROM thread_marks t WHERE t.account_id = m.account_id "
      "AND t.thread_id = m.thread_id AND (t.muted = 1 OR t.snooze_until IS NOT NULL)) "
      "GROUP BY m.thread_id HAVING "
      "(SUM(m.folder_id = ?1 AND m.priority = 'needs_you') > 0 OR COALESCE(MAX(k.priority), '') = 'needs_you' "
      "OR MAX(k.returned_at) IS NOT NULL OR COALESCE(MAX(k.follow_due), 0) = 1) "
      "AND " + std::string(store::kNeedsYouSql) +
      " AND SUM(m.folder_id = ?1 AND m.screened = 0) > 0 "
      "AND (?2 = 0 OR SUM(m.seen = 0) > 0))";
  auto conn = store.reading_db();
  auto st = conn->prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, folder_id).bind(2, unread_only);
  return st->scalar<std::int64_t>();
}

}  // namespace velmio
