// The store's side of the "needs you" priority; see priority.h.
#include "store/priority.h"

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "base/text.h"
#include "store/batch_internal.h"
#include "store/later.h"
#include "store/priority_internal.h"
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

Result<std::int64_t> store::retire_old_notices(const Store& store, std::int64_t account_id, std::int64_t now) {
  auto conn = store.db();
  return conn->execute(
      "UPDATE messages SET priority = 'good_to_know', priority_why = NULL WHERE account_id = ?1 "
      "AND priority = 'needs_you' AND priority_why = 'May need action' AND date <= ?2",
      account_id, now - kNoticeLastsSecs);
}

Result<std::vector<store::WaitingMail>> store::mail_to_prioritise(const Store& store, std::int64_t account_id,
                                                                  std::int64_t now, std::int64_t limit) {
  auto conn = store.db();
  auto aged = conn->execute("UPDATE messages SET priority_done = 1 WHERE account_id = ?1 AND priority_done = 0 "
                            "AND date <= ?2",
                            account_id, now - kDecideWithinSecs);
  if (!aged) return fail(aged.error());
  // Mail that is neither old nor judged yet waits for its spam verdict: risk is one of the rules.
  // The unary "+" keeps the earlier-mail tests on the conversation's index: left to itself SQLite
  // walks the account's date index, which for new mail is nearly the whole account per message.
  // Dates are whole seconds: of two messages from one sender in one second, the one stored first
  // is the earlier, so a quick second message still counts as writing again.
  auto st = conn->prepare(
      "SELECT m.id, m.from_addr, m.to_json, m.subject, COALESCE(b.text, m.snippet), m.category, "
      "COALESCE(v.risk, 0), m.auth, "
      "EXISTS (SELECT 1 FROM messages s JOIN folders sf ON sf.id = s.folder_id WHERE s.account_id = m.account_id "
      "AND s.thread_id = m.thread_id AND sf.role = 'sent' AND +s.date < m.date), "
      "EXISTS (SELECT 1 FROM messages e WHERE e.account_id = m.account_id AND e.thread_id = m.thread_id "
      "AND e.id != m.id AND (+e.date < m.date OR (+e.date = m.date AND e.id < m.id)) "
      "AND lower(e.from_addr) = lower(m.from_addr)) "
      "FROM messages m JOIN folders f ON f.id = m.folder_id "
      "LEFT JOIN bodies b ON b.message_id = m.id LEFT JOIN verdicts v ON v.message_key = m.message_key "
      "WHERE m.account_id = ?1 AND m.priority_done = 0 AND f.role = 'inbox' "
      "AND (m.old_mail != 0 OR v.message_key IS NOT NULL) ORDER BY m.date DESC LIMIT ?2");
  if (!st) return fail(st.error());
  st->bind(1, account_id).bind(2, std::max<std::int64_t>(limit, 0));
  return st->all([](db::Row& r) {
    WaitingMail w;
    w.id = r.i64(0);
    w.from = r.text(1);
    w.to_json = r.text(2);
    w.subject = r.text(3);
    w.text = r.text(4);
    w.category = r.text(5);
    w.risk = r.i64(6);
    w.auth = r.text(7);
    w.i_wrote = r.flag(8);
    w.sender_before = r.flag(9);
    return w;
  });
}

namespace {

Result<bool> save_priority_on(db::Connection& conn, std::int64_t message_id, std::string_view group,
                              const std::optional<std::string>& why, bool unsure) {
  auto before = conn.prepare("SELECT priority FROM messages WHERE id = ?1");
  if (!before) return fail(before.error());
  before->bind(1, message_id);
  auto stored = before->maybe_one([](db::Row& r) { return r.opt_text(0); });
  if (!stored) return fail(stored.error());
  auto written = conn.execute(
      "UPDATE messages SET priority = ?2, priority_why = ?3, priority_unsure = ?4, priority_done = 1 WHERE id = ?1",
      message_id, group, why, unsure);
  if (!written) return fail(written.error());
  const std::optional<std::string> earlier = *stored ? **stored : std::nullopt;
  return earlier.has_value() && *earlier != group;
}

Result<std::int64_t> quiet_earlier_pitches_on(db::Connection& conn, std::int64_t message_id) {
  return conn.execute(
      "UPDATE messages SET priority = 'good_to_know', priority_why = NULL, priority_unsure = 0 "
      "WHERE id != ?1 AND priority = 'needs_you' "
      "AND (priority_why IS NULL OR priority_why IN ('Asks you something', 'AI thinks this needs you')) "
      "AND EXISTS (SELECT 1 FROM messages g WHERE g.id = ?1 AND g.account_id = messages.account_id "
      "AND g.thread_id = messages.thread_id AND lower(g.from_addr) = lower(messages.from_addr))",
      message_id);
}

}  // namespace

Result<bool> store::save_priority(const Store& store, std::int64_t message_id, std::string_view group,
                                  const std::optional<std::string>& why, bool unsure) {
  auto conn = store.db();
  return save_priority_on(*conn, message_id, group, why, unsure);
}

Result<std::int64_t> store::quiet_earlier_pitches(const Store& store, std::int64_t message_id) {
  auto conn = store.db();
  return quiet_earlier_pitches_on(*conn, message_id);
}

Result<std::uint64_t> store::save_priorities(const Store& store, const std::vector<PriorityWrite>& writes) {
  auto conn = store.db();
  // A lost decision is taken again (its message stays undecided), so the run's one commit does not
  // wait for the disk: one wait per message was most of a run's time.
  auto tx = conn->begin(db::Durability::Refetchable);
  if (!tx) return fail(tx.error());
  std::uint64_t count = 0;
  // What was written before a failure is kept, as with one statement at a time.
  for (const PriorityWrite& w : writes) {
    auto changed = save_priority_on(*conn, w.message_id, w.group, w.why, w.unsure);
    if (!changed) return keep_and_fail(*tx, changed.error());
    if (*changed) ++count;
    if (!w.quiet_earlier) continue;
    auto quieted = quiet_earlier_pitches_on(*conn, w.message_id);
    if (!quieted) return keep_and_fail(*tx, quieted.error());
    count += static_cast<std::uint64_t>(*quieted);
  }
  if (auto done = tx->commit(); !done) return fail(done.error());
  return count;
}

Result<std::int64_t> store::reopen_sender(const Store& store, std::string_view lowered_address, std::int64_t since) {
  // SQLite's lower() knows only A to Z, so the senders are lower-cased here, the same way as the
  // address, and each stored spelling that matches is opened by its exact text.
  auto conn = store.db();
  auto senders = conn->prepare("SELECT DISTINCT from_addr FROM messages WHERE date > ?1");
  if (!senders) return fail(senders.error());
  senders->bind(1, since);
  auto spelled = senders->all([](db::Row& r) { return r.text(0); });
  if (!spelled) return fail(spelled.error());
  std::int64_t opened = 0;
  for (const std::string& from : *spelled) {
    if (text::lower(from) != lowered_address) continue;
    auto done =
        conn->execute("UPDATE messages SET priority_done = 0 WHERE from_addr = ?1 AND date > ?2", from, since);
    if (!done) return fail(done.error());
    opened += *done;
  }
  return opened;
}

Result<void> store::save_ai_priority(db::Connection& conn, std::int64_t message_id,
                                     const std::optional<std::string>& group, std::string_view line,
                                     std::optional<std::int64_t> due) {
  const bool accepted = group && (*group == "needs_you" || *group == "good_to_know");
  const std::optional<std::string> kept = accepted ? group : std::nullopt;
  auto done = conn.execute(
      "UPDATE messages SET priority = COALESCE(?2, priority), "
      "priority_why = CASE WHEN ?2 = 'needs_you' AND priority != 'needs_you' THEN 'AI thinks this needs you' "
      "WHEN ?2 = 'good_to_know' THEN NULL ELSE priority_why END, "
      "priority_unsure = 0, ai_line = NULLIF(?3, ''), due_at = ?4 WHERE id = ?1",
      message_id, kept, line, due);
  if (!done) return fail(done.error());
  return {};
}

Result<void> store::save_ai_priority(const Store& store, std::int64_t message_id,
                                     const std::optional<std::string>& group, std::string_view line,
                                     std::optional<std::int64_t> due) {
  auto conn = store.db();
  return save_ai_priority(*conn, message_id, group, line, due);
}

Result<bool> store::is_needs_you(const Store& store, std::int64_t account_id, std::string_view rfc_id) {
  auto conn = store.db();
  auto count = conn->scalar<std::int64_t>(
      "SELECT COUNT(*) FROM messages WHERE account_id = ?1 AND rfc_id = ?2 AND priority = 'needs_you'", account_id,
      rfc_id);
  if (!count) return fail(count.error());
  return *count > 0;
}

std::string store::preview_of(const Store& store, std::int64_t account_id, std::string_view rfc_id) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT COALESCE(snippet, '') FROM messages WHERE account_id = ?1 AND rfc_id = ?2 ORDER BY id DESC LIMIT 1");
  if (!st) return "";
  st->bind(1, account_id).bind(2, rfc_id);
  auto row = st->maybe_one([](db::Row& r) { return r.text(0); });
  if (!row || !*row) return "";
  return std::move(**row);
}

Result<std::vector<std::string>> store::how_they_write_where(const Store& store, std::int64_t account_id,
                                                             std::int64_t n, const std::vector<std::string>& skipped) {
  // The paths go in as one JSON array, so no path text ever becomes part of the statement.
  std::string paths = "[]";
  try {
    paths = nlohmann::json(skipped).dump();
  } catch (const nlohmann::json::exception&) {
    paths = "[]";  // a path that is not valid UTF-8
  }
  const std::int64_t wanted = std::max<std::int64_t>(n, 0);
  std::vector<std::string> texts;
  {
    auto conn = store.db();
    auto st = conn->prepare(
        "SELECT b.text FROM messages m JOIN folders f ON f.id = m.folder_id JOIN bodies b ON b.message_id = m.id "
        "WHERE m.account_id = ?1 AND f.role = 'sent' AND b.text IS NOT NULL AND b.text != '' "
        "AND f.path NOT IN (SELECT value FROM json_each(?3)) "
        "AND instr(COALESCE(CAST(b.pgp_json AS TEXT), ''), '\"encrypted\":true') = 0 "
        "ORDER BY m.date DESC LIMIT ?2");
    if (!st) return fail(st.error());
    st->bind(1, account_id).bind(2, wanted * 2).bind(3, paths);
    auto rows = st->all([](db::Row& r) { return r.text(0); });
    if (!rows) return fail(rows.error());
    texts = std::move(*rows);
  }
  std::vector<std::string> out;
  for (const std::string& body : texts) {
    if (static_cast<std::int64_t>(out.size()) >= wanted) break;
    std::string mine = text::without_quotes(body);
    // The first 400 characters, not bytes: a sample never ends inside a letter.
    std::size_t at = 0;
    for (std::size_t chars = 0; at < mine.size() && chars < 400; ++chars) {
      ++at;
      while (at < mine.size() && (static_cast<unsigned char>(mine[at]) & 0xC0) == 0x80) ++at;
    }
    mine.resize(at);
    if (!mine.empty()) out.push_back(std::move(mine));
  }
  return out;
}

Result<void> store::set_thread_priority(const Store& store, std::int64_t account_id, std::string_view thread_id,
                                        const std::optional<std::string>& group) {
  if (group && *group != "needs_you" && *group != "good_to_know") return fail(CoreError::bad_request());
  auto thread = store::real_thread(store, account_id, thread_id);
  if (!thread) return fail(thread.error());
  {
    auto conn = store.db();
    auto done = conn->execute(
        "INSERT INTO thread_marks (account_id, thread_id, priority, priority_upto) VALUES (?1, ?2, ?3, "
        "(SELECT COALESCE(MAX(date), 0) FROM messages WHERE account_id = ?1 AND thread_id = ?2)) "
        "ON CONFLICT (account_id, thread_id) DO UPDATE SET priority = excluded.priority, "
        "priority_upto = excluded.priority_upto",
        account_id, *thread, group);
    if (!done) return fail(done.error());
  }
  if (group && *group == "good_to_know") return store::clear_returned(store, account_id, *thread);
  return {};
}

}  // namespace velmio
