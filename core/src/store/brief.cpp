// The brief's counts and the upcoming due dates; see brief.h.
#include "store/brief.h"

#include <algorithm>

namespace velmio {

namespace {

// The window reaches one day back and 60 days ahead (60 x 86,400 = 5,184,000), so mail that has
// just fallen due stays in the list. BETWEEN includes both ends: with now at 1,000,000 it takes
// due dates from 913,600 to 6,184,000.
constexpr std::int64_t kDueBackSecs = 86'400;
constexpr std::int64_t kDueAheadSecs = 5'184'000;

}  // namespace

// The first query that fails ends the call with its error, so a caller gets all three counts or
// none.
Result<store::BriefCounts> store::brief_counts(const Store& store, std::int64_t now) {
  auto conn = store.reading_db();
  BriefCounts out;
  // DISTINCT counts conversations: two inbox messages of one thread that both fall due add one.
  auto deadlines = conn->scalar<std::int64_t>(
      "SELECT COUNT(DISTINCT m.thread_id) FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.due_at BETWEEN ?1 AND ?2 AND f.role = 'inbox'",
      now - kBriefDeadlineSecs, now + kBriefDeadlineSecs);
  if (!deadlines) return fail(deadlines.error());
  out.deadlines = *deadlines;
  // The user's own mail in the conversation (of the same account) says it is a real exchange.
  auto maybe_real = conn->scalar<std::int64_t>(
      "SELECT COUNT(*) FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE f.role = 'junk' AND m.date > ?1 AND (lower(m.from_addr) IN (SELECT address FROM contacts) "
      "OR EXISTS (SELECT 1 FROM messages s JOIN folders sf ON sf.id = s.folder_id WHERE sf.role = 'sent' "
      "AND s.account_id = m.account_id AND s.thread_id = m.thread_id))",
      now - kBriefJunkSecs);
  if (!maybe_real) return fail(maybe_real.error());
  out.maybe_real = *maybe_real;
  // A message without a priority counts as sorted. Without COALESCE, NULL != 'needs_you' would be
  // NULL and the row would drop out.
  auto sorted = conn->scalar<std::int64_t>(
      "SELECT COUNT(*) FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE f.role = 'inbox' AND m.date > ?1 AND COALESCE(m.priority, '') != 'needs_you'",
      now - kBriefSortedSecs);
  if (!sorted) return fail(sorted.error());
  out.sorted = *sorted;
  return out;
}

Result<std::vector<std::int64_t>> store::upcoming_due_messages(const Store& store, std::int64_t now,
                                                               std::int64_t limit) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.due_at BETWEEN ?1 AND ?2 AND f.role NOT IN ('junk', 'trash', 'drafts') "
      "ORDER BY m.due_at LIMIT ?3");
  if (!st) return fail(st.error());
  // SQLite reads a negative LIMIT as no limit, so -1 is raised to 0 and gives an empty list.
  st->bind(1, now - kDueBackSecs).bind(2, now + kDueAheadSecs).bind(3, std::max<std::int64_t>(limit, 0));
  return st->all([](db::Row& r) { return r.i64(0); });
}

}  // namespace velmio
