// The screener's store side: releasing one sender (once the user lets that sender in, here or on
// another device), finding a sender's held mail, and the sender lists of the screener and of the
// by-sender view with one sender's conversations.
#include <string>

#include "store/follow.h"
#include "store/follow_internal.h"
#include "store/spam.h"
#include "store/summaries.h"

namespace velmio {

namespace {

// The two sets sender_rows groups; constants, so no outside text reaches the statement.
constexpr std::string_view kHeldInInbox = "m.screened = 1 AND f.role = 'inbox'";
// Unlike the held set, this one has a parameter, the folder id as ?1. Muted and snoozed
// conversations are dropped whole, by thread id within the message's own account.
constexpr std::string_view kShownInFolder =
    "m.folder_id = ?1 AND m.screened = 0 "
    "AND m.thread_id NOT IN (SELECT thread_id FROM thread_marks "
    "WHERE account_id = m.account_id AND (muted = 1 OR snooze_until IS NOT NULL))";

}  // namespace

Result<void> store::clear_screened_for(db::Connection& conn, std::string_view address) {
  auto done = conn.execute("UPDATE messages SET screened = 0 WHERE from_addr = ?1 COLLATE NOCASE AND screened = 1",
                           address);
  if (!done) return fail(done.error());
  return {};
}

Result<void> store::clear_screened_for(const Store& store, std::string_view address) {
  auto conn = store.db();
  return store::clear_screened_for(*conn, address);
}

// Selects by the same condition that clear_screened_for updates, so a caller that needs these rows
// must ask before releasing the sender; afterwards none match.
Result<std::vector<store::HeldMessage>> store::screened_mail_from(const Store& store, std::string_view address) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT account_id, id, folder_id FROM messages "
      "WHERE from_addr = ?1 COLLATE NOCASE AND screened = 1");
  if (!st) return fail(st.error());
  st->bind(1, address);
  return st->all([](db::Row& r) { return HeldMessage{r.i64(0), r.i64(1), r.i64(2)}; });
}

const std::array<rd::Field<store::SenderRow>, 8>& store::record_fields(SenderRow*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{
      field<&SenderRow::address>("address", P::Required),     field<&SenderRow::name>("name", P::Required),
      field<&SenderRow::threads>("threads", P::Required),     field<&SenderRow::unread>("unread", P::Required),
      field<&SenderRow::last_date>("last_date", P::Required), field<&SenderRow::subject>("subject", P::Required),
      field<&SenderRow::account_id>("account_id", P::Required), field<&SenderRow::folder_id>("folder_id", P::Required),
  };
  return f;
}

Result<std::vector<store::SenderRow>> store::sender_rows(const Store& store, SenderSet set, std::int64_t folder_id) {
  // Both counts are of conversations, not messages: the CASE gives NULL for seen mail, which COUNT
  // skips. Three unread messages in one conversation add 1 to threads and 1 to unread.
  std::string sql =
      "SELECT lower(m.from_addr), MAX(m.from_name), COUNT(DISTINCT m.thread_id), "
      "COUNT(DISTINCT CASE WHEN m.seen = 0 THEN m.thread_id END), MAX(m.date), m.subject, "
      "m.account_id, m.folder_id "
      "FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE ";
  sql += set == SenderSet::Held ? kHeldInInbox : kShownInFolder;
  // Grouping by account as well gives a sender who writes to two accounts two rows. The limit
  // keeps the 500 groups with the latest mail.
  sql +=
      " GROUP BY m.account_id, lower(m.from_addr) "
      "ORDER BY MAX(m.date) DESC LIMIT 500";
  auto conn = store.db();
  auto st = conn->prepare(sql);
  if (!st) return fail(st.error());
  // The held condition has no ?1, so folder_id is ignored for that set.
  if (set == SenderSet::InFolder) st->bind(1, folder_id);
  return st->all([](db::Row& r) {
    return SenderRow{r.text(0), r.text(1), r.i64(2), r.i64(3), r.i64(4), r.text(5), r.i64(6), r.i64(7)};
  });
}

Result<std::vector<ThreadSummary>> store::threads_from(const Store& store, std::int64_t folder_id,
                                                       std::string_view address, bool screened) {
  // Declared outside the block so the rows outlive the connection they were read on.
  Result<std::vector<std::pair<std::int64_t, std::string>>> rows = std::vector<std::pair<std::int64_t, std::string>>{};
  {
    // The summaries take a connection of their own: this one goes back first.
    auto conn = store.db();
    // INDEXED BY makes the prepare fail if messages_from_addr is missing or cannot serve the
    // query, so a change to that index has to be matched here.
    auto st = conn->prepare(
        "SELECT account_id, thread_id FROM messages INDEXED BY messages_from_addr "
        "WHERE from_addr = ?2 COLLATE NOCASE AND folder_id = ?1 AND screened = ?3 "
        "GROUP BY thread_id ORDER BY MAX(date) DESC LIMIT 500");
    if (!st) return fail(st.error());
    st->bind(1, folder_id).bind(2, address).bind(3, screened ? 1 : 0);
    rows = st->all([](db::Row& r) { return std::pair{r.i64(0), r.text(1)}; });
  }
  if (!rows) return fail(rows.error());
  std::vector<ThreadSummary> out;
  for (const auto& row : *rows) {
    // One failed summary fails the whole list, while a conversation without a summary is left out,
    // so the result can be shorter than the rows. Newest-first order is kept.
    auto summary = store::summary_of(store, row.first, row.second);
    if (!summary) return fail(summary.error());
    if (*summary) out.push_back(std::move(**summary));
  }
  return out;
}

}  // namespace velmio
