// The due-work tick's bring-backs. A snooze ends at its time or as soon as someone else writes in
// the conversation; a "remind me if nobody replies" comes back once when its time passed
// unanswered, and goes quietly once the party that owed the next message has written. Each return
// is written as it is found, not in one transaction, so a tick that overlaps a command never holds
// the writer for the whole pass.
#include <algorithm>
#include <vector>

#include "store/later.h"
#include "store/later_internal.h"

namespace velmio {

namespace {

bool is_own(std::span<const std::string> own, std::string_view address) {
  return std::find(own.begin(), own.end(), address) != own.end();
}

// The lower-cased senders of the conversation's messages that `where` keeps (its ?3 the time),
// in the order `tail` gives.
Result<std::vector<std::string>> senders_of(db::Connection& conn, std::string_view where, std::int64_t account_id,
                                            std::string_view thread_id, std::int64_t time, std::string_view tail = "") {
  auto st = conn.prepare(
      "SELECT lower(m.from_addr) FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.account_id = ?1 AND m.thread_id = ?2 AND " +
      std::string(where) + std::string(tail));
  if (!st) return fail(st.error());
  st->bind(1, account_id);
  st->bind(2, thread_id);
  st->bind(3, time);
  return st->all([](db::Row& r) { return r.text(0); });
}

// One time column of the conversation's marks row; null (or a row gone meanwhile) reads as 0.
Result<std::int64_t> mark_time(const Store& store, std::int64_t account_id, std::string_view thread_id,
                               std::string_view column) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT COALESCE(" + std::string(column) +
                          ", 0) FROM thread_marks WHERE account_id = ?1 AND thread_id = ?2");
  if (!st) return fail(st.error());
  st->bind(1, account_id);
  st->bind(2, thread_id);
  auto value = st->maybe_one([](db::Row& r) { return r.i64(0); });
  if (!value) return fail(value.error());
  return value->value_or(0);
}

// The three passes; each return is appended to `out` as soon as it is written.
Result<void> bring_back(const Store& store, std::int64_t now, std::span<const std::string> own,
                        std::vector<store::Returned>& out) {
  auto snoozed = store::marked_with(store, store::Marked::Snoozed);
  if (!snoozed) return fail(snoozed.error());
  for (const auto& [account_id, thread_id] : *snoozed) {
    auto until = mark_time(store, account_id, thread_id, "snooze_until");
    if (!until) return fail(until.error());
    auto since = mark_time(store, account_id, thread_id, "snoozed_at");
    if (!since) return fail(since.error());
    bool back = *until <= now;
    if (!back) {
      auto replied = store::replied_since(store, account_id, thread_id, *since, own);
      if (!replied) return fail(replied.error());
      back = *replied;
    }
    if (!back) continue;
    auto written = store::with_mark(store, account_id, thread_id,
                                    "snooze_until = NULL, snoozed_at = NULL, returned_at = ?3", now);
    if (!written) return fail(written.error());
    out.push_back({thread_id, "snooze", account_id});
  }

  auto waiting = store::marked_with(store, store::Marked::Waiting);
  if (!waiting) return fail(waiting.error());
  for (const auto& [account_id, thread_id] : *waiting) {
    auto at = mark_time(store, account_id, thread_id, "follow_at");
    if (!at) return fail(at.error());
    auto set_at = mark_time(store, account_id, thread_id, "follow_set_at");
    if (!set_at) return fail(set_at.error());
    auto answered = store::reminder_answered(store, account_id, thread_id, *set_at, own);
    if (!answered) return fail(answered.error());
    if (*answered) {
      // Answered in time: gone as if the user had removed it, nothing to tell.
      if (auto cleared = store::set_follow_up(store, account_id, thread_id, std::nullopt); !cleared)
        return fail(cleared.error());
      continue;
    }
    if (*at > now) continue;
    auto written = store::with_mark(store, account_id, thread_id, "follow_at = NULL, follow_due = 1", std::nullopt);
    if (!written) return fail(written.error());
    out.push_back({thread_id, "follow_up", account_id});
  }

  auto due = store::marked_with(store, store::Marked::Due);
  if (!due) return fail(due.error());
  for (const auto& [account_id, thread_id] : *due) {
    auto set_at = mark_time(store, account_id, thread_id, "follow_set_at");
    if (!set_at) return fail(set_at.error());
    auto answered = store::reminder_answered(store, account_id, thread_id, *set_at, own);
    if (!answered) return fail(answered.error());
    if (!*answered) continue;
    auto cleared =
        store::with_mark(store, account_id, thread_id, "follow_due = 0, follow_set_at = NULL", std::nullopt);
    if (!cleared) return fail(cleared.error());
  }
  return {};
}

}  // namespace

store::BroughtBack store::bring_back_due(const Store& store, std::int64_t now, std::span<const std::string> own) {
  BroughtBack out;
  if (auto done = bring_back(store, now, own, out.returned); !done) out.failure = done.error();
  return out;
}

Result<bool> store::replied_since(const Store& store, std::int64_t account_id, std::string_view thread_id,
                                  std::int64_t since, std::span<const std::string> own) {
  auto conn = store.db();
  auto senders = senders_of(*conn, "m.date > ?3 AND f.role NOT IN ('sent', 'drafts', 'trash', 'junk')", account_id,
                            thread_id, since);
  if (!senders) return fail(senders.error());
  return std::any_of(senders->begin(), senders->end(), [&](const std::string& s) { return !is_own(own, s); });
}

Result<bool> store::reminder_answered(const Store& store, std::int64_t account_id, std::string_view thread_id,
                                      std::int64_t set_at, std::span<const std::string> own) {
  auto someone_else = replied_since(store, account_id, thread_id, set_at, own);
  if (!someone_else) return fail(someone_else.error());
  if (*someone_else) return true;

  auto conn = store.db();
  auto last = senders_of(*conn, "m.date <= ?3 AND f.role NOT IN ('drafts', 'trash', 'junk')", account_id, thread_id,
                         set_at, " ORDER BY m.date DESC LIMIT 1");
  if (!last) return fail(last.error());
  // Nobody wrote before the reminder, or the user did and waits for the others: only their
  // message answers it, and that was looked for above.
  if (last->empty() || is_own(own, last->front())) return false;

  // The other side wrote last: the user owed the reply, which may sit in Sent.
  auto senders = senders_of(*conn, "m.date > ?3 AND m.is_draft = 0 AND f.role NOT IN ('drafts', 'trash', 'junk')",
                            account_id, thread_id, set_at);
  if (!senders) return fail(senders.error());
  return std::any_of(senders->begin(), senders->end(), [&](const std::string& s) { return is_own(own, s); });
}

}  // namespace velmio
