// The per-message state of the AI sorter and of quick replies, and the queues that feed them:
// new unread inbox mail judged below spam waits for the sorter; recent mail that needs the user
// and is still the newest of its conversation waits for short replies.
#include "store/sorting.h"
#include "store/batch_internal.h"
#include "store/mail_internal.h"
#include "store/priority_internal.h"

namespace velmio {

namespace {

// Keeps the AI sorter's marks on the rows of messages and the short replies in quick_replies.
// mail_to_sort hands out unread inbox rows without the ai_checked mark; save_ai_round writes the
// answers and sets that mark, which takes the rows out of the next call. The helpers that take a
// Connection begin no transaction, so the same UPDATE serves a single save and a whole round.
// Quick replies work alike: needing_replies lists mail without a quick_replies row, and
// save_quick_replies adds the row that ends the wait.
Result<void> save_ai_sort_on(db::Connection& conn, std::int64_t message_id, const std::optional<std::string>& category,
                             const std::optional<std::string>& label) {
  // With no category ?2 is NULL and the column keeps its value. An id that matches no row changes
  // nothing and still returns success, as the number of changed rows is not looked at.
  auto done = conn.execute(
      "UPDATE messages SET category = CASE WHEN ?2 IS NOT NULL AND tab_chosen IS NULL THEN ?2 ELSE category END, "
      "ai_label = ?3 WHERE id = ?1",
      message_id, category, label);
  if (!done) return fail(done.error());
  return {};
}

Result<void> mark_ai_checked_on(db::Connection& conn, std::int64_t message_id) {
  auto done = conn.execute("UPDATE messages SET ai_checked = 1 WHERE id = ?1", message_id);
  if (!done) return fail(done.error());
  return {};
}

Result<std::vector<std::int64_t>> needing_replies(const Store& store, std::int64_t account_id, std::int64_t limit,
                                                  std::optional<std::int64_t> now) {
  // A conversation with a later message (the user's own reply, say) needs no quick reply.
  auto conn = store.reading_db();
  // The window is 259200 seconds, three days: with now = 1000000 a message must be dated after
  // 740800. The test for a later message has no folder condition, so a reply stored in another
  // folder counts too. It asks for a strictly later date, so two messages of the same second do
  // not shut each other out. A missing from_addr is compared as empty text, because a comparison
  // with NULL would drop the row.
  auto st = conn->prepare(
      "SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id JOIN accounts a ON a.id = m.account_id "
      "WHERE m.account_id = ?1 AND f.role = 'inbox' AND m.priority = 'needs_you' "
      "AND m.date > COALESCE(?3, unixepoch()) - 259200 "
      "AND lower(COALESCE(m.from_addr, '')) != lower(a.email) "
      "AND NOT EXISTS (SELECT 1 FROM quick_replies q WHERE q.message_id = m.id) "
      "AND NOT EXISTS (SELECT 1 FROM messages n WHERE n.account_id = m.account_id AND n.thread_id = m.thread_id "
      "AND n.date > m.date) "
      "ORDER BY m.date DESC LIMIT ?2");
  if (!st) return fail(st.error());
  // SQLite reads a negative LIMIT as no limit, so a negative value becomes 0 here and gives an
  // empty list.
  st->bind(1, account_id).bind(2, std::max<std::int64_t>(limit, 0)).bind(3, now);
  return st->all([](db::Row& r) { return r.i64(0); });
}

}  // namespace

Result<std::vector<MailToCheck>> store::mail_to_sort(const Store& store, std::int64_t account_id, std::int64_t limit) {
  return mail_to_sort(store, account_id, limit, false);
}

Result<std::vector<MailToCheck>> store::mail_to_sort(const Store& store, std::int64_t account_id, std::int64_t limit,
                                                     bool only_unsure) {
  // Mail without a verdict waits for the spam check; spam never goes to the AI.
  static const std::string all =
      "SELECT " + std::string(store::kCheckColumns) +
      " FROM messages m JOIN folders f ON f.id = m.folder_id LEFT JOIN bodies b ON b.message_id = m.id "
      "JOIN verdicts v ON v.message_key = m.message_key "
      "WHERE m.account_id = ?1 AND f.role = 'inbox' AND m.seen = 0 AND m.old_mail = 0 AND m.ai_checked = 0 "
      "AND v.risk < 2 ";
  static const std::string every = all + "ORDER BY m.date DESC LIMIT ?2";
  // The extra condition has to stand before ORDER BY, which is why the shared text ends after the
  // risk test with a space.
  static const std::string unsure =
      all + "AND (m.priority_unsure = 1 OR m.priority = 'needs_you') ORDER BY m.date DESC LIMIT ?2";
  auto conn = store.db();
  auto st = conn->prepare(only_unsure ? unsure : every);
  if (!st) return fail(st.error());
  st->bind(1, account_id).bind(2, std::max<std::int64_t>(limit, 0));
  return st->all(store::row_to_check);
}

// Leaves ai_checked alone: without a call of mark_ai_checked as well, mail_to_sort keeps returning
// the message while it is unread.
Result<void> store::save_ai_sort(const Store& store, std::int64_t message_id,
                                 const std::optional<std::string>& category, const std::optional<std::string>& label) {
  auto conn = store.db();
  return save_ai_sort_on(*conn, message_id, category, label);
}

Result<void> store::mark_ai_checked(const Store& store, std::int64_t message_id) {
  auto conn = store.db();
  return mark_ai_checked_on(*conn, message_id);
}

Result<void> store::save_ai_round(const Store& store, std::span<const AiSorted> answers,
                                  std::span<const std::int64_t> checked) {
  if (answers.empty() && checked.empty()) return {};
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  for (const AiSorted& a : answers) {
    // The tab and label, the priority and the mark go through write_one as one unit, so an error
    // in the second write does not leave the first one behind for this message.
    auto done = write_one(*conn, *tx, [&]() -> Result<void> {
      if (auto r = save_ai_sort_on(*conn, a.message_id, a.category, a.label); !r) return r;
      if (auto r = save_ai_priority(*conn, a.message_id, a.group, a.line, a.due); !r) return r;
      return mark_ai_checked_on(*conn, a.message_id);
    });
    if (!done) return done;
  }
  for (const std::int64_t id : checked) {
    // Each mark is a single UPDATE with nothing half done to take back, so write_one is not
    // needed; keep_and_fail keeps what the round has written so far and passes the error on.
    if (auto done = mark_ai_checked_on(*conn, id); !done) return keep_and_fail(*tx, done.error());
  }
  return tx->commit();
}

// Looks at neither seen nor ai_checked and has no limit or order: each call returns the account's
// whole inbox mail in the 'mass' category.
Result<std::vector<store::MassMail>> store::mass_mail_to_sort(const Store& store, std::int64_t account_id) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT m.id, m.from_addr, m.subject FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.account_id = ?1 AND f.role = 'inbox' AND m.category = 'mass'");
  if (!st) return fail(st.error());
  st->bind(1, account_id);
  return st->all([](db::Row& r) { return MassMail{r.i64(0), r.text(1), r.text(2)}; });
}

Result<std::optional<std::vector<std::string>>> store::quick_replies(const Store& store, std::int64_t message_id) {
  // The block lets conn and st go before the JSON is parsed, so the reading connection is not held
  // for that work.
  std::optional<std::string> stored;
  {
    auto conn = store.reading_db();
    auto st = conn->prepare("SELECT replies_json FROM quick_replies WHERE message_id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, message_id);
    auto row = st->maybe_one([](db::Row& r) { return r.text(0); });
    if (!row) return fail(row.error());
    stored = std::move(*row);
  }
  using Replies = std::optional<std::vector<std::string>>;
  if (!stored) return Replies{};
  // The last argument turns parse exceptions off: broken text gives a discarded value, for which
  // is_array is false.
  auto parsed = nlohmann::json::parse(*stored, nullptr, false);
  if (!parsed.is_array()) return Replies{};
  std::vector<std::string> replies;
  for (const auto& item : parsed) {
    // One entry that is not text makes the whole list count as none, so a caller does not get part
    // of an answer: ["Yes", 3] reads as none.
    if (!item.is_string()) return Replies{};
    replies.push_back(item.get<std::string>());
  }
  return Replies{std::move(replies)};
}

Result<void> store::save_quick_replies(const Store& store, std::int64_t message_id,
                                       const std::vector<std::string>& replies) {
  std::string text;
  try {
    text = nlohmann::json(replies).dump();
  } catch (const nlohmann::json::exception&) {
    text.clear();  // not valid UTF-8: stored as unreadable, which reads back as none
  }
  auto conn = store.db();
  // The row itself takes the message out of needing_replies, even when its text reads back as
  // none, so replies that could not be written as JSON are not asked for again.
  auto done =
      conn->execute("INSERT OR REPLACE INTO quick_replies (message_id, replies_json) VALUES (?1, ?2)", message_id, text);
  if (!done) return fail(done.error());
  return {};
}

Result<std::vector<std::int64_t>> store::mail_needing_quick_replies(const Store& store, std::int64_t account_id,
                                                                    std::int64_t limit) {
  return needing_replies(store, account_id, limit, std::nullopt);
}

Result<std::vector<std::int64_t>> store::mail_needing_quick_replies_at(const Store& store, std::int64_t account_id,
                                                                       std::int64_t limit, std::int64_t now) {
  return needing_replies(store, account_id, limit, now);
}

}  // namespace velmio
