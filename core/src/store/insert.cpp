// Message insert and thread assignment: the only place rows of `messages` are made from server
// mail and the only place a message's thread is chosen.
//
// Design note. Threading is incremental: each message, in batch order and inside the batch's
// transaction, looks up the threads that already hold one of its reference ids, either as a
// stored Message-ID or as a thread named after it. A reply stored before its parent therefore
// opens a thread named after the parent's id, and the parent finds it by its own Message-ID.
// When the ids reach several threads they are merged into the smallest id (byte order), so the
// result does not depend on arrival order. Only when no id matches does the subject rule try a
// recent conversation between the same people.
//
// The reference list goes to the database as one bound JSON array of hex texts, never one
// variable per id: a hostile message with tens of thousands of References would otherwise pass
// SQLite's variable limit, fail the batch and stop the folder's sync for good. Hex keeps the ids
// byte-identical to the stored columns whatever bytes they hold.
#include "store/insert.h"
#include "store/insert_internal.h"
#include "base/ascii.h"

#include <algorithm>
#include <chrono>

#include "base/text.h"
#include "base/hex.h"
#include "store/json.h"
#include "store/search_batch.h"
#include "model/derived.h"
#include "store/threads_internal.h"

namespace velmio {

namespace store {

std::vector<std::string> reference_list(const ParsedHeaders& headers) {
  std::vector<std::string> refs;
  refs.reserve(headers.references.size() + headers.in_reply_to.size() + 1);
  refs.insert(refs.end(), headers.references.begin(), headers.references.end());
  refs.insert(refs.end(), headers.in_reply_to.begin(), headers.in_reply_to.end());
  if (headers.message_id) refs.push_back(*headers.message_id);
  return refs;
}

std::string base_subject(std::string_view subject) { return text::lower(text::clean_subject(subject)); }

std::int64_t message_date(const IncomingMessage& message) {
  if (message.internal_date) return *message.internal_date;
  return message.headers.date.value_or(0);
}

namespace {

// ["<hex of id 1>", ...]: hex digits need no JSON escaping and survive any byte.
std::string hex_json(std::span<const std::string> ids) {
  std::size_t size = 2;
  for (const auto& id : ids) size += id.size() * 2 + 3;
  std::string out;
  out.reserve(size);
  out += '[';
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ',';
    out += '"';
    hex::append(out, ids[i]);
    out += '"';
  }
  out += ']';
  return out;
}

std::set<std::string> lowered(const std::vector<Addr>& a, const std::vector<Addr>& b) {
  std::set<std::string> out;
  for (const auto& x : a) out.insert(ascii::lower(x.address));
  for (const auto& x : b) out.insert(ascii::lower(x.address));
  return out;
}

}  // namespace

std::set<std::string> stored_recipients(std::string_view to_json, std::string_view cc_json) {
  return lowered(parse_json<Addr>(to_json), parse_json<Addr>(cc_json));
}

bool same_people(std::string_view sender_a, const std::set<std::string>& recipients_a, std::string_view sender_b,
                 const std::set<std::string>& recipients_b) {
  const auto has = [](const std::set<std::string>& s, std::string_view v) { return s.find(std::string(v)) != s.end(); };
  if (has(recipients_a, sender_b) && has(recipients_b, sender_a)) return true;
  if (sender_a != sender_b) return false;
  return std::any_of(recipients_a.begin(), recipients_a.end(), [&](const std::string& r) { return has(recipients_b, r); });
}

std::optional<std::string> after_date(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto at = text->find('\x1f');
  if (at == std::string::npos) return std::nullopt;
  return text->substr(at + 1);
}

Result<std::optional<std::string>> thread_by_subject(db::Connection& conn, std::int64_t account_id,
                                                     const ParsedHeaders& headers, std::int64_t date) {
  if (!text::is_reply_subject(headers.subject)) return std::optional<std::string>{};
  const std::string base = base_subject(headers.subject);
  if (base.empty() || !headers.from) return std::optional<std::string>{};
  const std::string sender = ascii::lower(headers.from->address);
  const auto recipients = lowered(headers.to, headers.cc);

  auto st = conn.prepare(kSubjectCandidatesSql);
  if (!st) return fail(st.error());
  // Saturating bounds: a hostile Date header near the ends of the 64-bit range must not overflow.
  const std::int64_t low =
      date < INT64_MIN + kSubjectWindowSeconds ? INT64_MIN : date - kSubjectWindowSeconds;
  const std::int64_t high =
      date > INT64_MAX - kSubjectClockSkewSeconds ? INT64_MAX : date + kSubjectClockSkewSeconds;
  st->bind(1, account_id).bind(2, base).bind(3, low).bind(4, high).bind(5, kSubjectCandidates);
  std::optional<std::string> found;
  auto r = st->each([&](db::Row& row) {
    if (found) return;
    std::string thread = row.text(0);
    const std::string from = ascii::lower(row.text(1));
    const auto theirs = stored_recipients(row.text(2), row.text(3));
    if (same_people(sender, recipients, from, theirs)) found = std::move(thread);
  });
  if (!r) return fail(r.error());
  return found;
}

Result<void> join_thread_into(db::Connection& conn, std::int64_t account_id, std::string_view surviving,
                              std::string_view merged) {
  if (surviving == merged) return {};
  // ?1 account, ?2 surviving, ?3 merged; `params` is the highest one a statement names.
  struct Step {
    std::string_view sql;
    int params;
  };
  static constexpr Step kSteps[] = {
      {"UPDATE messages SET thread_id = ?2 WHERE account_id = ?1 AND thread_id = ?3", 3},
      {"INSERT OR IGNORE INTO thread_marks (account_id, thread_id) VALUES (?1, ?2)", 2},
      // No row for the merged thread leaves the surviving marks as they are (its values count as
      // 0 and NULL). The user's priority choice stays the surviving thread's.
      {"UPDATE thread_marks AS s SET pinned = MAX(s.pinned, o.pinned), muted = MAX(s.muted, o.muted), "
       "follow_due = MAX(s.follow_due, o.follow_due), snooze_until = COALESCE(s.snooze_until, o.snooze_until), "
       "snoozed_at = COALESCE(s.snoozed_at, o.snoozed_at), follow_at = COALESCE(s.follow_at, o.follow_at), "
       "follow_set_at = COALESCE(s.follow_set_at, o.follow_set_at), "
       "returned_at = COALESCE(s.returned_at, o.returned_at) "
       "FROM thread_marks AS o WHERE s.account_id = ?1 AND s.thread_id = ?2 AND o.account_id = ?1 "
       "AND o.thread_id = ?3",
       3},
      {"DELETE FROM thread_marks WHERE account_id = ?1 AND thread_id = ?3", 3},
      // Only one run per thread may be running (a unique index): when both threads have one, the
      // merged thread's running runs stop before they move.
      {"UPDATE sequence_runs SET state = 'stopped', next_at = NULL "
       "WHERE account_id = ?1 AND thread_id = ?3 AND state = 'running' AND EXISTS "
       "(SELECT 1 FROM sequence_runs r WHERE r.account_id = ?1 AND r.thread_id = ?2 AND r.state = 'running')",
       3},
      {"UPDATE sequence_runs SET thread_id = ?2 WHERE account_id = ?1 AND thread_id = ?3", 3},
      // A tag the surviving thread already carries stays where it is and is dropped below.
      {"UPDATE OR IGNORE thread_tags SET thread_id = ?2 WHERE account_id = ?1 AND thread_id = ?3", 3},
      {"DELETE FROM thread_tags WHERE account_id = ?1 AND thread_id = ?3", 3},
      {"DELETE FROM thread_marks WHERE account_id = ?1 AND thread_id = ?2 AND pinned = 0 AND muted = 0 "
       "AND snooze_until IS NULL AND returned_at IS NULL AND follow_at IS NULL AND follow_due = 0 "
       "AND priority IS NULL",
       2},
  };
  for (const Step& step : kSteps) {
    auto st = conn.prepare(step.sql);
    if (!st) return fail(st.error());
    st->bind(1, account_id).bind(2, surviving);
    if (step.params >= 3) st->bind(3, merged);
    if (auto r = st->run(); !r) return fail(r.error());
  }
  return {};
}

Result<std::string> assign_thread(db::Connection& conn, std::int64_t account_id, std::int64_t folder_id,
                                  const IncomingMessage& message, std::int64_t date) {
  const auto refs = reference_list(message.headers);
  if (refs.empty()) {
    auto by_subject = thread_by_subject(conn, account_id, message.headers, date);
    if (!by_subject) return fail(by_subject.error());
    if (*by_subject) return std::move(**by_subject);
    return "noid:" + std::to_string(folder_id) + ":" + std::to_string(message.uid);
  }

  auto st = conn.prepare(kThreadsOfIdsSql);
  if (!st) return fail(st.error());
  st->bind(1, account_id).bind(2, hex_json(refs));
  auto found = st->all([](db::Row& row) { return row.text(0); });
  if (!found) return fail(found.error());
  std::sort(found->begin(), found->end());
  found->erase(std::unique(found->begin(), found->end()), found->end());
  if (!found->empty()) {
    for (std::size_t i = 1; i < found->size(); ++i) {
      if (auto r = join_thread_into(conn, account_id, found->front(), (*found)[i]); !r) return fail(r.error());
    }
    return std::move(found->front());
  }

  auto by_subject = thread_by_subject(conn, account_id, message.headers, date);
  if (!by_subject) return fail(by_subject.error());
  if (*by_subject) return std::move(**by_subject);
  return refs.front();
}

}  // namespace store

Result<std::vector<std::uint32_t>> store::insert_messages_with(db::Connection& conn, std::int64_t account_id,
                                                               std::int64_t folder_id,
                                                               std::span<const IncomingMessage> messages,
                                                               bool raise_last_uid, std::int64_t old_mail) {
  // Server mail: a power cut may take the last batches (with the raised last uid), and the next
  // sync fetches them again.
  auto tx = conn.begin(db::Durability::Refetchable);
  if (!tx) return fail(tx.error());
  if (auto batch = store::begin_search_batch(conn); !batch) return fail(batch.error());

  auto inbox = conn.prepare("SELECT role = 'inbox' FROM folders WHERE id = ?1");
  if (!inbox) return fail(inbox.error());
  inbox->bind(1, folder_id);
  auto is_inbox = inbox->maybe_one([](db::Row& r) { return r.i64(0) != 0; });
  if (!is_inbox) return fail(is_inbox.error());

  std::optional<std::int64_t> held_until;
  if (is_inbox->value_or(false) && old_mail == 0) {
    held_until = std::max<std::int64_t>(store::now_seconds(), 0) + store::kHoldSeconds;
  }

  std::vector<std::uint32_t> stored;
  std::uint32_t largest = 0;
  for (const auto& m : messages) {
    largest = std::max(largest, m.uid);
    const std::int64_t date = store::message_date(m);
    auto thread = store::assign_thread(conn, account_id, folder_id, m, date);
    if (!thread) return fail(thread.error());

    auto st = conn.prepare(
        "INSERT OR IGNORE INTO messages (account_id, folder_id, uid, rfc_id, thread_id, subject, from_name, "
        "from_addr, to_json, cc_json, date, seen, flagged, size, reply_to_json, bcc_json, base_subject, category, "
        "unsubscribe, unsubscribe_one_click, auth, provider_spam, signals_done, old_mail, rule_done, is_draft, "
        "held_until, purchase) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, "
        "?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28)");
    if (!st) return fail(st.error());
    const auto& h = m.headers;
    const std::string from_name = h.from ? h.from->name : std::string();
    const std::string from_addr = h.from ? h.from->address : std::string();
    const spam::Signals none;
    const spam::Signals& sig = m.signals ? *m.signals : none;
    st->bind(1, account_id)
        .bind(2, folder_id)
        .bind(3, m.uid)
        .bind(4, h.message_id)
        .bind(5, *thread)
        .bind(6, h.subject)
        .bind(7, from_name)
        .bind(8, from_addr)
        .bind(9, store::json(h.to))
        .bind(10, store::json(h.cc))
        .bind(11, date)
        .bind(12, m.seen)
        .bind(13, m.flagged)
        .bind(14, m.size)
        .bind(15, store::json(h.reply_to))
        .bind(16, store::json(h.bcc))
        .bind(17, store::base_subject(h.subject))
        .bind(18, sig.category)
        .bind(19, m.signals ? sig.unsubscribe : std::nullopt)
        .bind(20, sig.unsubscribe_one_click)
        .bind(21, sig.auth)
        .bind(22, sig.provider_spam)
        .bind(23, m.signals.has_value())
        .bind(24, old_mail)
        .bind(25, old_mail == 0 ? 0 : 1)
        .bind(26, m.is_draft)
        .bind(27, held_until)
        .bind(28, m.purchase);
    auto changed = st->run();
    if (!changed) return fail(changed.error());
    if (*changed > 0) stored.push_back(m.uid);
  }

  if (raise_last_uid) {
    auto r = conn.execute("UPDATE folders SET last_uid = MAX(last_uid, ?2) WHERE id = ?1", folder_id, largest);
    if (!r) return fail(r.error());
  }
  if (auto r = store::end_search_batch(conn); !r) return fail(r.error());
  if (auto r = tx->commit(); !r) return fail(r.error());
  return stored;
}

Result<std::vector<std::uint32_t>> store::insert_new_mail(const Store& store, std::int64_t account_id,
                                                          std::int64_t folder_id,
                                                          std::span<const IncomingMessage> messages) {
  auto conn = store.db();
  return insert_messages_with(*conn, account_id, folder_id, messages, true, static_cast<std::int64_t>(MailAge::New));
}

Result<std::size_t> store::insert_first_look(const Store& store, std::int64_t account_id, std::int64_t folder_id,
                                             std::span<const IncomingMessage> messages) {
  auto conn = store.db();
  auto r = insert_messages_with(*conn, account_id, folder_id, messages, true,
                                static_cast<std::int64_t>(MailAge::FirstLook));
  if (!r) return fail(r.error());
  return r->size();
}

Result<std::size_t> store::insert_found_messages(const Store& store, std::int64_t account_id, std::int64_t folder_id,
                                                 std::span<const IncomingMessage> messages) {
  auto conn = store.db();
  auto r = insert_messages_with(*conn, account_id, folder_id, messages, false,
                                static_cast<std::int64_t>(MailAge::FoundLater));
  if (!r) return fail(r.error());
  return r->size();
}

}  // namespace velmio
