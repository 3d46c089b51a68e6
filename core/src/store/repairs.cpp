// Thread repairs: two one-time passes that bring mail stored by earlier versions in line with
// today's threading. The first gives every message its base subject; the second joins replies
// that sit alone in a thread named after a message that is not stored (their parent never came
// down) to the earlier conversation they answer.
//
// The join is stricter than the subject rule at insert time: only earlier mail counts (up to the
// reply's own date), and the oldest matching conversation wins, so a repair never pulls a
// conversation toward later mail it did not answer.
#include "store/repairs.h"
#include "base/ascii.h"
#include "store/threads.h"
#include "store/threads_internal.h"

namespace velmio {

namespace {

constexpr std::string_view kFillName = "fill_base_subjects";
constexpr std::string_view kJoinName = "join_split_replies";

Result<bool> recorded(db::Connection& conn, std::string_view name) {
  auto st = conn.prepare("SELECT 1 FROM repairs WHERE name = ?1");
  if (!st) return fail(st.error());
  st->bind(1, name);
  return st->step();
}

// Every message without a base subject gets one; each update stands alone, so a run cut short
// goes on next time from the rows still without one.
Result<void> fill_base_subjects_work(db::Connection& conn) {
  auto st = conn.prepare("SELECT id, subject FROM messages WHERE base_subject IS NULL");
  if (!st) return fail(st.error());
  auto rows = st->all([](db::Row& r) { return std::pair<std::int64_t, std::string>(r.i64(0), r.text(1)); });
  if (!rows) return fail(rows.error());
  for (const auto& [id, subject] : *rows) {
    auto r = conn.execute("UPDATE messages SET base_subject = ?2 WHERE id = ?1", id, store::base_subject(subject));
    if (!r) return fail(r.error());
  }
  return {};
}

struct Candidate {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string base_subject;
  std::string sender;
  std::set<std::string> recipients;
  std::int64_t date = 0;
};

// The joins themselves, inside the caller's transaction.
Result<void> join_split_replies_work(db::Connection& conn) {
  auto st = conn.prepare(
      "SELECT m.id, m.account_id, m.base_subject, m.from_addr, m.to_json, m.cc_json, m.date FROM messages m "
      "WHERE lower(ltrim(m.subject)) LIKE 're:%' AND m.base_subject IS NOT NULL AND m.base_subject <> '' "
      "AND NOT EXISTS (SELECT 1 FROM messages r WHERE r.account_id = m.account_id AND r.rfc_id = m.thread_id) "
      "ORDER BY m.account_id, m.date");
  if (!st) return fail(st.error());
  auto candidates = st->all([](db::Row& r) {
    return Candidate{r.i64(0),
                     r.i64(1),
                     r.text(2),
                     ascii::lower(r.text(3)),
                     store::stored_recipients(r.text(4), r.text(5)),
                     r.i64(6)};
  });
  if (!candidates) return fail(candidates.error());

  for (const auto& c : *candidates) {
    auto now = conn.prepare("SELECT thread_id FROM messages WHERE id = ?1");
    if (!now) return fail(now.error());
    now->bind(1, c.id);
    auto thread = now->maybe_one([](db::Row& r) { return r.text(0); });
    if (!thread) return fail(thread.error());
    if (!*thread) continue;  // the row is gone

    auto partners = conn.prepare(
        "SELECT thread_id, from_addr, to_json, cc_json FROM messages "
        "WHERE account_id = ?1 AND base_subject = ?2 AND date BETWEEN ?3 AND ?4 AND thread_id <> ?5 "
        "ORDER BY date ASC LIMIT ?6");
    if (!partners) return fail(partners.error());
    const std::int64_t low =
        c.date < INT64_MIN + store::kSubjectWindowSeconds ? INT64_MIN : c.date - store::kSubjectWindowSeconds;
    partners->bind(1, c.account_id)
        .bind(2, c.base_subject)
        .bind(3, low)
        .bind(4, c.date)
        .bind(5, **thread)
        .bind(6, store::kSubjectCandidates);
    std::optional<std::string> partner;
    auto read = partners->each([&](db::Row& r) {
      if (partner) return;
      std::string other = r.text(0);
      const std::string from = ascii::lower(r.text(1));
      if (store::same_people(c.sender, c.recipients, from, store::stored_recipients(r.text(2), r.text(3)))) {
        partner = std::move(other);
      }
    });
    if (!read) return fail(read.error());
    if (!partner) continue;
    const bool mine_first = **thread < *partner;
    auto joined = store::join_thread_into(conn, c.account_id, mine_first ? **thread : *partner,
                                          mine_first ? *partner : **thread);
    if (!joined) return fail(joined.error());
  }
  return {};
}

Result<void> fill_once(db::Connection& conn) { return fill_base_subjects_work(conn); }

// The joins and their record commit together: a run cut short between them would leave joined
// threads without the record, and the next run would join again against the changed threads.
Result<void> join_once(db::Connection& conn) { return store::join_split_replies(conn); }

}  // namespace

Result<void> store::fill_base_subjects(db::Connection& conn) {
  auto done = recorded(conn, kFillName);
  if (!done) return fail(done.error());
  if (*done) return {};
  if (auto r = fill_base_subjects_work(conn); !r) return r;
  auto r = conn.execute("INSERT OR IGNORE INTO repairs (name) VALUES (?1)", kFillName);
  if (!r) return fail(r.error());
  return {};
}

Result<void> store::join_split_replies(db::Connection& conn) {
  auto done = recorded(conn, kJoinName);
  if (!done) return fail(done.error());
  if (*done) return {};
  auto tx = conn.begin();
  if (!tx) return fail(tx.error());
  if (auto r = join_split_replies_work(conn); !r) return r;
  auto r = conn.execute("INSERT INTO repairs (name) VALUES (?1)", kJoinName);
  if (!r) return fail(r.error());
  return tx->commit();
}

namespace store {

std::span<const OneTimeRepair> thread_repairs() {
  // The migration runner asks `repairs` first and records each name after a successful run (a
  // name the repair recorded itself stays as it is); the join records itself inside its own
  // transaction.
  static const std::vector<OneTimeRepair> repairs{
      {std::string(kFillName), fill_once},
      {std::string(kJoinName), join_once},
  };
  return repairs;
}

}  // namespace store
}  // namespace velmio
