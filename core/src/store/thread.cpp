// Opening a conversation and finding the stored copies of its messages: the detail records the
// reader shows, and the small per-message lookups that the mail actions and replies need.
//
// A "msg:<id>" key names one message shown on its own. It is honoured only inside the account it
// is asked under, so a key cannot reach another account's mail.
#include <map>
#include <tuple>

#include "store/store.h"
#include "store/bodies.h"
#include "store/messages.h"
#include "base/decimal.h"
#include "store/threads.h"
#include "store/mail.h"
#include "store/json.h"
#include "model/derived.h"
#include "store/mail_internal.h"

namespace velmio {

namespace store {

// Builds the detail records for one message or a whole conversation, finds where copies of a mail
// are filed, and updates or deletes single messages. This column list, row_to_detail and
// detail_from work as one: the list fixes the positions that are read, and the aliases m, f, b and
// v come from the joins. message_detail and thread_sql both start from detail_from, so either path
// yields the same kind of record. get_thread, thread_copies and thread_encrypted first test the
// key with message_key_id and then take the single-message or the thread path.
const std::string_view kDetailColumns =
    "m.id, m.subject, m.from_name, m.from_addr, m.to_json, m.cc_json, m.date, m.seen, m.flagged, m.folder_id, "
    "m.rfc_id, b.message_id IS NOT NULL, b.text, b.html, b.attachments_json, m.account_id, m.thread_id, "
    "m.reply_to_json, m.bcc_json, COALESCE(v.risk, 0), COALESCE(v.reasons_json, '[]'), "
    "(m.unsubscribe IS NOT NULL AND m.screened = 0 AND COALESCE(v.risk, 0) = 0 "
    "AND f.role NOT IN ('junk', 'trash', 'sent', 'drafts') "
    "AND lower(m.from_addr) NOT IN (SELECT lower(email) FROM accounts)), "
    "m.due_at, b.pgp_json";

// Positions run from 0 to 23 in the order of kDetailColumns. Adding a column at the end keeps the
// others in place; pgp_json sits at 23 although it belongs to the body.
MessageDetail row_to_detail(db::Row& r) {
  MessageDetail d;
  d.id = r.i64(0);
  d.subject = r.text(1);
  d.from = Addr{r.text(2), r.text(3)};
  d.to = parse_json<Addr>(r.text(4));
  d.cc = parse_json<Addr>(r.text(5));
  d.date = r.i64(6);
  d.seen = r.flag(7);
  d.flagged = r.flag(8);
  d.folder_id = r.i64(9);
  d.rfc_id = r.opt_text(10);
  // Column 11 tells whether the left join found a body row. Without one, columns 12 to 14 and 23
  // are NULL and must not be read as required text. The empty d.body then means no stored body,
  // which get_thread relies on.
  if (r.flag(11)) {
    Body body;
    body.text = r.opt_text(12);
    body.html = r.opt_text(13);
    body.attachments = parse_json<AttachmentInfo>(r.text(14));
    body.pgp = pgp_info(r.opt_text(23));
    d.body = std::move(body);
  }
  d.account_id = r.i64(15);
  d.thread_id = r.text(16);
  d.reply_to = parse_json<Addr>(r.text(17));
  d.bcc = parse_json<Addr>(r.text(18));
  d.risk = r.i64(19);
  // Without a verdict the query supplies '[]' and risk 0, so there are no warnings. Only the text
  // of each reason is kept.
  for (auto& reason : parse_json<spam::Reason>(r.text(20))) d.warnings.push_back(std::move(reason.text));
  // Decided in SQL: the mail has unsubscribe data, is not screened, has risk 0, lies outside junk,
  // trash, sent and drafts, and does not come from one of the user's own accounts. A mail without
  // a verdict passes the risk test, while one with risk 1 fails it.
  d.can_unsubscribe = r.flag(21);
  d.due_at = r.opt_i64(22);
  return d;
}

// "msg:42" gives 42; a key without the prefix gives nothing and is treated as a thread id by the
// callers. substr shortens its result for keys under four characters, so the comparison is fine
// with an empty key.
std::optional<std::int64_t> message_key_id(std::string_view key) {
  constexpr std::string_view prefix = "msg:";
  if (key.substr(0, prefix.size()) != prefix) return std::nullopt;
  return decimal::parse_signed(key.substr(prefix.size()));
}

}  // namespace store

namespace {

// The left joins keep messages that have no body or verdict yet. Bodies belong to one stored copy,
// while verdicts are joined by message_key and so are shared by copies with the same key. The
// trailing space lets callers append their WHERE.
const std::string& detail_from() {
  static const std::string sql = "SELECT " + std::string(store::kDetailColumns) +
                                 " FROM messages m JOIN folders f ON f.id = m.folder_id "
                                 "LEFT JOIN bodies b ON b.message_id = m.id "
                                 "LEFT JOIN verdicts v ON v.message_key = m.message_key ";
  return sql;
}

constexpr std::string_view kCopyColumns =
    "SELECT m.id, m.folder_id, f.path, f.role, f.uid_validity, m.uid, m.seen, m.flagged, m.is_draft "
    "FROM messages m JOIN folders f ON f.id = m.folder_id ";

// Follows the order of kCopyColumns. The folder's uid_validity may be NULL, hence the optional
// read.
ThreadCopy row_to_copy(db::Row& r) {
  return ThreadCopy{r.i64(0),     r.i64(1),  r.text(2),  r.text(3), r.opt_u32(4),
                    r.u32(5),     r.flag(6), r.flag(7),  r.flag(8)};
}

// Whether the message lies in the account: a "msg:" key asked under another account is unknown.
Result<bool> in_account(db::Connection& conn, std::int64_t message_id, std::int64_t account_id) {
  return conn.scalar<bool>("SELECT EXISTS (SELECT 1 FROM messages WHERE id = ?1 AND account_id = ?2)", message_id,
                           account_id);
}

}  // namespace

// Looks up any id without asking for an account; get_thread makes that check on the result.
Result<MessageDetail> store::message_detail(const Store& store, std::int64_t message_id) {
  static const std::string sql = detail_from() + "WHERE m.id = ?1";
  auto conn = store.reading_db();
  auto st = conn->prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, message_id);
  auto row = st->maybe_one(store::row_to_detail);
  if (!row) return fail(row.error());
  if (!*row) return fail(CoreError::not_found("message"));
  return std::move(**row);
}

// Parameters are ?1 account, ?2 thread and ?3 viewed folder, the last used by the visibility
// condition. Oldest first with the id as tie-breaker, so get_thread meets copies in a fixed order.
std::string store::thread_sql() {
  // The unary plus keeps the planner off the account's date index for the order: walking it to
  // skip the sort reads every message of the account, where the thread index finds the few.
  return detail_from() + "WHERE m.account_id = ?1 AND m.thread_id = ?2 AND " + store::visibility_sql("?3") +
         " ORDER BY +m.date ASC, m.id ASC";
}

// A thread without visible messages gives an empty list, while an unknown single-message key is a
// not_found error. viewed_folder plays no part for a single message.
Result<std::vector<MessageDetail>> store::get_thread(const Store& store, std::int64_t account_id,
                                                     std::string_view thread_key,
                                                     std::optional<std::int64_t> viewed_folder) {
  if (const auto id = store::message_key_id(thread_key)) {
    auto detail = store::message_detail(store, *id);
    if (!detail) return fail(detail.error());
    // Answers the same error as for an id that does not exist.
    if (detail->account_id != account_id) return fail(CoreError::not_found("message"));
    return std::vector<MessageDetail>{std::move(*detail)};
  }

  static const std::string sql = store::thread_sql();
  auto conn = store.reading_db();
  auto st = conn->prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, account_id).bind(2, thread_key).bind(3, viewed_folder);
  auto rows = st->all(store::row_to_detail);
  if (!rows) return fail(rows.error());

  // One record per mail at the place of its oldest copy, preferring a copy with a body. A mail is
  // what the message key names (Message-ID, sender, subject and date), so distinct mails that
  // share a Message-ID each keep their record.
  std::vector<MessageDetail> out;
  // Maps a mail's identity to its index in out. An index stays valid when the vector grows, where
  // a pointer or reference might not.
  std::map<std::tuple<std::string, std::string, std::string, std::int64_t>, std::size_t> kept;
  for (auto& d : *rows) {
    // Without a Message-ID there is nothing to recognise copies by, so each such row keeps its own
    // record.
    if (!d.rfc_id) {
      out.push_back(std::move(d));
      continue;
    }
    // out.size() is the index the push_back below will fill; for a known key the stored index
    // stays. If copy 10 has no body and copy 12 of the same mail has one, 10 takes slot 0 and 12
    // then replaces it there. A further copy is dropped.
    auto [it, fresh] = kept.try_emplace(std::tuple{*d.rfc_id, d.from.address, d.subject, d.date}, out.size());
    if (fresh) {
      out.push_back(std::move(d));
    } else if (!out[it->second].body && d.body) {
      // The whole record changes, including id, folder and flags. The date is part of the key, so
      // the list stays in date order.
      out[it->second] = std::move(d);
    }
  }
  return out;
}

// Unlike get_thread, this returns every matching copy, with no visibility filter and no merging.
Result<std::vector<ThreadCopy>> store::thread_copies(const Store& store, std::int64_t account_id,
                                                     std::string_view thread_key) {
  // The unary plus keeps the planner off indexes for those terms (the thread index is better).
  static const std::string by_thread = std::string(kCopyColumns) +
                                       "WHERE m.account_id = ?1 AND m.thread_id = ?2 ORDER BY +m.date ASC, m.id ASC";
  // The same mail filed in other folders: same Message-ID, sender and subject, same account.
  static const std::string by_message =
      std::string(kCopyColumns) +
      "WHERE +m.account_id = ?1 AND (m.id = ?2 OR m.id IN (SELECT c.id FROM messages n JOIN messages c "
      "ON c.account_id = n.account_id AND c.rfc_id = n.rfc_id AND c.from_addr = n.from_addr "
      "AND c.subject = n.subject WHERE n.id = ?2)) ORDER BY +m.date ASC, m.id ASC";
  // For a single message, the id test keeps the message itself even when it has no Message-ID,
  // since NULL never equals NULL in the self-join. A message of another account gives an empty
  // list, not an error.
  const auto id = store::message_key_id(thread_key);
  auto conn = store.db();
  auto st = conn->prepare(id ? by_message : by_thread);
  if (!st) return fail(st.error());
  st->bind(1, account_id);
  // The second parameter is a number in by_message and text in by_thread, so the binding must
  // follow the same choice as the statement.
  if (id) {
    st->bind(2, *id);
  } else {
    st->bind(2, thread_key);
  }
  return st->all(row_to_copy);
}

// In IMAP a uid is only meaningful together with its folder's uid_validity, so both are returned.
Result<MessageLocation> store::message_location(const Store& store, std::int64_t message_id) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT m.account_id, f.path, f.uid_validity, m.uid FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, message_id);
  auto row = st->maybe_one([](db::Row& r) { return MessageLocation{r.i64(0), r.text(1), r.opt_u32(2), r.u32(3)}; });
  if (!row) return fail(row.error());
  if (!*row) return fail(CoreError::not_found("message"));
  return std::move(**row);
}

Result<std::optional<std::string>> store::message_thread(const Store& store, std::int64_t message_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT thread_id FROM messages WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, message_id);
  return st->maybe_one([](db::Row& r) { return r.text(0); });
}

Result<std::pair<std::string, std::string>> store::key_and_thread(const Store& store, std::int64_t folder_id,
                                                                  std::uint32_t uid) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT message_key, thread_id FROM messages WHERE folder_id = ?1 AND uid = ?2");
  if (!st) return fail(st.error());
  st->bind(1, folder_id).bind(2, uid);
  return st->one([](db::Row& r) { return std::pair{r.text(0), r.text(1)}; });
}

// Grouping lists each Message-ID once, placed by its earliest copy. With A at 100 and 120 and B at
// 110, the result is A, B; with latest 105 it is A alone. The key is compared with thread_id
// directly, so it must be a real thread id.
Result<std::vector<std::string>> store::thread_rfc_ids(const Store& store, std::int64_t account_id,
                                                       std::string_view thread_key, std::int64_t latest) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT rfc_id FROM messages WHERE account_id = ?1 AND thread_id = ?2 AND rfc_id IS NOT NULL AND date <= ?3 "
      "GROUP BY rfc_id ORDER BY MIN(date) ASC, rfc_id ASC");
  if (!st) return fail(st.error());
  st->bind(1, account_id).bind(2, thread_key).bind(3, latest);
  return st->all([](db::Row& r) { return r.text(0); });
}

// Several copies can share a Message-ID. LIMIT 1 has no ORDER BY, so callers must not depend on
// which one they get.
Result<std::optional<std::int64_t>> store::message_with_rfc(const Store& store, std::int64_t account_id,
                                                            std::string_view rfc_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT id FROM messages WHERE account_id = ?1 AND rfc_id = ?2 LIMIT 1");
  if (!st) return fail(st.error());
  st->bind(1, account_id).bind(2, rfc_id);
  return st->maybe_one([](db::Row& r) { return r.i64(0); });
}

Result<void> store::delete_message(const Store& store, std::int64_t message_id) {
  auto conn = store.db();
  auto done = conn->execute("DELETE FROM messages WHERE id = ?1", message_id);
  if (!done) return fail(done.error());
  return {};
}

// Changes this stored copy only; copies in other folders keep their flag. An unknown id updates
// nothing and is no error.
Result<void> store::set_message_seen(const Store& store, std::int64_t message_id, bool seen) {
  auto conn = store.db();
  auto done = conn->execute("UPDATE messages SET seen = ?2 WHERE id = ?1", message_id, seen);
  if (!done) return fail(done.error());
  return {};
}

Result<void> store::set_message_flagged(const Store& store, std::int64_t message_id, bool flagged) {
  auto conn = store.db();
  auto done = conn->execute("UPDATE messages SET flagged = ?2 WHERE id = ?1", message_id, flagged);
  if (!done) return fail(done.error());
  return {};
}

Result<bool> store::thread_encrypted(const Store& store, std::int64_t account_id, std::string_view thread_key) {
  if (const auto id = store::message_key_id(thread_key)) {
    {
      // The inner block releases the connection before is_encrypted runs, which is handed the
      // store rather than this connection.
      auto conn = store.db();
      auto mine = in_account(*conn, *id, account_id);
      if (!mine) return fail(mine.error());
      if (!*mine) return fail(CoreError::not_found("message"));
    }
    return store::is_encrypted(store, *id);
  }
  auto conn = store.db();
  // One encrypted message is enough. The JSON is matched as plain text, so it must be stored
  // without a space after the colon; a NULL pgp_json does not match.
  return conn->scalar<bool>(
      "SELECT EXISTS (SELECT 1 FROM messages m JOIN bodies b ON b.message_id = m.id "
      "WHERE m.account_id = ?1 AND m.thread_id = ?2 AND b.pgp_json LIKE '%\"encrypted\":true%')",
      account_id, thread_key);
}

}  // namespace velmio
