// The Later views and their counts: the conversations the user set aside (muted, snoozed, waiting
// for a reply), those where the user waits for an answer, those with a deadline in the mail, and
// purchases. A mark whose conversation has no stored message left is neither listed nor counted.
#include <algorithm>

#include "store/later.h"
#include "store/summaries.h"
#include "store/threads_internal.h"

namespace velmio {

namespace {

using Pairs = std::vector<std::pair<std::int64_t, std::string>>;

// Seconds in a day, so the `now` that the windows below count from has to be in seconds as well.
constexpr std::int64_t kDay = 86'400;

// The WHERE text for one kind of mark, pasted as it is into marked_with's statement. The "0" after
// the switch is a false condition, so a value outside the cases selects no rows. later_counts
// spells out the snoozed, waiting and muted conditions itself: change one here and it must change
// there too, or a count and its list disagree.
std::string_view condition_sql(store::Marked m) {
  switch (m) {
    case store::Marked::Muted:
      return "muted = 1";
    case store::Marked::Snoozed:
      return "snooze_until IS NOT NULL";
    case store::Marked::Waiting:
      return "follow_at IS NOT NULL";
    case store::Marked::Due:
      return "follow_due = 1";
  }
  return "0";
}

// Runs `sql`, whose first two columns must be the account and the conversation, and keeps the rows
// in the statement's order.
Result<Pairs> pairs(db::Connection& conn, std::string_view sql, std::int64_t a, std::int64_t b) {
  auto st = conn.prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, a);
  // SQLite refuses a value for a parameter the statement doesn't have, so `b` is bound only where
  // the text names ?2.
  if (sql.find("?2") != std::string_view::npos) st->bind(2, b);
  return st->all([](db::Row& r) { return std::pair{r.i64(0), r.text(1)}; });
}

// The summaries of the pairs, in their order, on one connection; a pair without one is left out.
Result<std::vector<ThreadSummary>> summaries(db::Connection& conn, const Pairs& found) {
  std::vector<ThreadSummary> out;
  out.reserve(found.size());
  for (const auto& [account_id, thread_id] : found) {
    auto summary = store::summary_on(conn, account_id, thread_id);
    if (!summary) return fail(summary.error());
    if (*summary) out.push_back(std::move(**summary));
  }
  return out;
}

// Takes the keys first, then looks up each summary by itself; a mark without a summary is skipped
// rather than failing the list. The order is made here because marked_with gives none.
Result<std::vector<ThreadSummary>> marked_list(const Store& store, store::Marked m) {
  auto found = store::marked_with(store, m);
  if (!found) return fail(found.error());
  std::vector<ThreadSummary> out;
  for (const auto& [account_id, thread_id] : *found) {
    auto summary = store::summary_of(store, account_id, thread_id);
    if (!summary) return fail(summary.error());
    if (*summary) out.push_back(std::move(**summary));
  }
  const auto time = [](const std::optional<std::int64_t>& t) { return t.value_or(0); };
  // Snoozes and reminders run soonest first, so times 300 and 100 list as 100, 300. Other marks
  // run by latest mail, where the same two dates list as 300, 100.
  if (m == store::Marked::Snoozed)
    std::stable_sort(out.begin(), out.end(),
                     [&](const auto& a, const auto& b) { return time(a.snooze_until) < time(b.snooze_until); });
  else if (m == store::Marked::Waiting)
    std::stable_sort(out.begin(), out.end(),
                     [&](const auto& a, const auto& b) { return time(a.follow_at) < time(b.follow_at); });
  else
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.last_date > b.last_date; });
  return out;
}

}  // namespace

// The keys are copied out before the connection is let go, so a caller such as bring_back can
// rewrite or clear marks while it walks them. Marks whose conversation has no messages are
// included, and the order is unspecified.
Result<Pairs> store::marked_with(const Store& store, Marked condition) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT account_id, thread_id FROM thread_marks WHERE " + std::string(condition_sql(condition)));
  if (!st) return fail(st.error());
  return st->all([](db::Row& r) { return std::pair{r.i64(0), r.text(1)}; });
}

// Turns a view's name into its list; an unknown name is a bad request, not an empty list. Only
// "no_reply" and "deadlines" depend on `now`.
Result<std::vector<ThreadSummary>> store::list_marked(const Store& store, std::string_view kind, std::int64_t now) {
  if (kind == "muted") return marked_list(store, Marked::Muted);
  if (kind == "snoozed") return marked_list(store, Marked::Snoozed);
  if (kind == "reminders") return marked_list(store, Marked::Waiting);
  if (kind == "no_reply") return no_reply_threads(store, now);
  if (kind == "deadlines") {
    // A deadline stays listed for a week after it passes and shows up 30 days ahead: with `now` at
    // 10,000,000 the range is 9,395,200 to 12,592,000.
    auto found = threads_with_deadlines(store, now - 7 * kDay, now + 30 * kDay);
    if (!found) return fail(found.error());
    auto conn = store.db();
    return summaries(*conn, *found);
  }
  if (kind == "purchases") {
    auto found = purchase_threads(store, 200);
    if (!found) return fail(found.error());
    auto conn = store.reading_db();
    return summaries(*conn, *found);
  }
  return fail(CoreError::bad_request());
}

Result<std::vector<ThreadSummary>> store::no_reply_threads(const Store& store, std::int64_t now) {
  // A conversation waits when the user's own mail in Sent, of this account, is its newest; the
  // account is compared so that a conversation two accounts share is judged by each one's mail.
  auto conn = store.db();
  // `waiting` narrows the work to conversations with Sent mail 3 to 30 days old; the outer query
  // then weighs all their mail outside trash, junk and drafts. Sent 5 days ago and answered 4 days
  // ago drops out, as the newest Sent date is below the newest date. Sent 10 days ago and again
  // yesterday stays, since the older mail lets it in and the newer one is still the last. A
  // conversation with a priority set or muted is left out.
  auto found = pairs(*conn,
                     "WITH waiting AS (SELECT DISTINCT s.account_id, s.thread_id FROM folders sf "
                     "JOIN messages s ON s.folder_id = sf.id WHERE sf.role = 'sent' AND s.date BETWEEN ?1 AND ?2) "
                     "SELECT m.account_id, m.thread_id FROM waiting w "
                     "JOIN messages m ON m.account_id = w.account_id AND m.thread_id = w.thread_id "
                     "JOIN folders f ON f.id = m.folder_id "
                     "LEFT JOIN thread_marks k ON k.account_id = m.account_id AND k.thread_id = m.thread_id "
                     "WHERE f.role NOT IN ('trash', 'junk', 'drafts') AND m.is_draft = 0 "
                     "GROUP BY m.account_id, m.thread_id "
                     "HAVING MAX(CASE WHEN f.role = 'sent' THEN m.date END) >= MAX(m.date) "
                     "AND COALESCE(MAX(k.priority), '') = '' AND COALESCE(MAX(k.muted), 0) = 0 "
                     "ORDER BY MAX(m.date) DESC LIMIT 50",
                     now - 30 * kDay, now - 3 * kDay);
  if (!found) return fail(found.error());
  return summaries(*conn, *found);
}

// Both ends of the range count, and only inbox copies do. The range filters before MIN picks the
// sort date, so a conversation with deadlines 8 days ago and 5 days ahead, asked for from 7 days
// back, sorts by the later one.
Result<Pairs> store::threads_with_deadlines(const Store& store, std::int64_t from, std::int64_t to) {
  auto conn = store.db();
  return pairs(*conn,
               "SELECT m.account_id, m.thread_id FROM messages m JOIN folders f ON f.id = m.folder_id "
               "WHERE m.due_at BETWEEN ?1 AND ?2 AND f.role = 'inbox' "
               "GROUP BY m.account_id, m.thread_id ORDER BY MIN(m.due_at) LIMIT 50",
               from, to);
}

// Newest first by the latest purchase mail, not by the conversation's latest mail, because other
// messages are filtered out before MAX. `limit` is ?1 here; the 0 passed after it is never bound.
Result<Pairs> store::purchase_threads(const Store& store, std::int64_t limit) {
  auto conn = store.reading_db();
  return pairs(*conn,
               "SELECT m.account_id, m.thread_id FROM messages m JOIN folders f ON f.id = m.folder_id "
               "WHERE m.purchase = 1 AND f.role NOT IN ('trash', 'junk', 'drafts', 'sent') "
               "GROUP BY m.account_id, m.thread_id ORDER BY MAX(m.date) DESC LIMIT ?1",
               limit, 0);
}

Result<store::LaterCounts> store::later_counts(const Store& store) {
  auto conn = store.db();
  // The EXISTS test drops marks left without any message, which a plain count of the rows would
  // include.
  const auto marks = [&](std::string_view condition) {
    return conn->scalar<std::int64_t>(
        "SELECT COUNT(*) FROM thread_marks k WHERE " + std::string(condition) +
        " AND EXISTS (SELECT 1 FROM messages m WHERE m.account_id = k.account_id AND m.thread_id = k.thread_id)");
  };
  LaterCounts out;
  auto snoozed = marks("snooze_until IS NOT NULL");
  if (!snoozed) return fail(snoozed.error());
  out.snoozed = *snoozed;
  auto reminders = marks("follow_at IS NOT NULL");
  if (!reminders) return fail(reminders.error());
  out.reminders = *reminders;
  auto muted = marks("muted = 1");
  if (!muted) return fail(muted.error());
  out.muted = *muted;
  // Counts senders, not mails, across all accounts: three screened inbox mails from one address,
  // written in differing case, add 1.
  auto screener = conn->scalar<std::int64_t>(
      "SELECT COUNT(DISTINCT lower(m.from_addr)) FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.screened = 1 AND f.role = 'inbox'");
  if (!screener) return fail(screener.error());
  out.screener = *screener;
  return out;
}

}  // namespace velmio
