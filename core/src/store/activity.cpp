// The agent activity log's rows.
#include "store/activity.h"

namespace velmio {

// Writes, lists and clears the agent activity log, and looks up the mail and account facts that
// its entries carry. activity_brief and known_account yield values of the types ActivityEntry
// holds, and both turn a database failure into an empty answer, while the functions that work on
// the log itself return the error. save_activity binds an entry's columns in one fixed order, and
// list_activity reads them back by position.
const std::array<rd::Field<store::ActivityRow>, 13>& store::record_fields(ActivityRow*) {
  using rd::field;
  using P = rd::Presence;
  // Built once, on the first call, so the returned reference stays valid. The array's size is
  // deduced from this list and must equal the 13 in the return type, so adding a field means
  // changing that number too.
  static const std::array f{
      field<&ActivityRow::id>("id", P::Required),
      field<&ActivityRow::at>("at", P::Required),
      field<&ActivityRow::app>("app", P::Required),
      field<&ActivityRow::tool>("tool", P::Required),
      field<&ActivityRow::kind>("kind", P::Required),
      field<&ActivityRow::outcome>("outcome", P::Required),
      field<&ActivityRow::problem>("problem", P::Optional),
      field<&ActivityRow::account_id>("account_id", P::Optional),
      field<&ActivityRow::thread_id>("thread_id", P::Optional),
      field<&ActivityRow::folder_id>("folder_id", P::Optional),
      field<&ActivityRow::subject>("subject", P::Optional),
      field<&ActivityRow::who>("who", P::Optional),
      field<&ActivityRow::detail>("detail", P::Required),
  };
  return f;
}

std::optional<store::Brief> store::activity_brief(const Store& store, std::optional<std::int64_t> account_id,
                                                  std::string_view thread_id, std::optional<std::int64_t> message_id) {
  // A message outside any thread has a NULL thread_id, which equals nothing, so only ?3 can find
  // it; message 42 then gets the conversation "msg:42". A NULL ?3 likewise leaves only the thread
  // comparison.
  static constexpr std::string_view sql =
      "SELECT m.account_id, COALESCE(m.thread_id, 'msg:' || m.id), m.folder_id, m.subject, "
      "CASE WHEN m.from_name = '' THEN m.from_addr ELSE m.from_name END FROM messages m "
      "WHERE (?1 IS NULL OR m.account_id = ?1) AND (m.thread_id = ?2 OR m.id = ?3) "
      "ORDER BY m.date DESC LIMIT 1";
  auto conn = store.reading_db();
  auto st = conn->prepare(sql);
  if (!st) return std::nullopt;
  st->bind(1, account_id).bind(2, thread_id).bind(3, message_id);
  auto row = st->maybe_one([](db::Row& r) { return Brief{r.i64(0), r.text(1), r.i64(2), r.text(3), r.text(4)}; });
  // Only a failed read ends here. When no message matches, the read succeeds with an empty
  // optional, which the last line passes on.
  if (!row) return std::nullopt;
  return *row;
}

std::optional<std::int64_t> store::known_account(const Store& store, std::int64_t account_id) {
  auto conn = store.reading_db();
  auto st = conn->prepare("SELECT id FROM accounts WHERE id = ?1");
  if (!st) return std::nullopt;
  st->bind(1, account_id);
  auto row = st->maybe_one([](db::Row& r) { return r.i64(0); });
  if (!row) return std::nullopt;
  return *row;
}

Result<void> store::save_activity(const Store& store, const ActivityEntry& e) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  // Without a brief, the four columns taken from it are stored as NULL. The account column comes
  // from the entry's own account_id, not from the brief's.
  const std::optional<Brief>& b = e.brief;
  auto inserted = conn->execute(
      "INSERT INTO agent_activity (at, app, tool, kind, outcome, problem, account_id, thread_id, folder_id, "
      "subject, who, detail) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
      e.at, e.app, e.tool, e.kind, e.outcome, e.problem, e.account_id,
      b ? std::optional<std::string>(b->thread_id) : std::nullopt,
      b ? std::optional<std::int64_t>(b->folder_id) : std::nullopt,
      b ? std::optional<std::string>(b->subject) : std::nullopt,
      b ? std::optional<std::string>(b->who) : std::nullopt, dump_json(e.detail));
  if (!inserted) return fail(inserted.error());
  // The cutoff follows the new row's time, not the clock: at 10,000,000 it is 10,000,000 -
  // 7,776,000 = 2,224,000, and a row of exactly that second stays.
  auto kept = conn->execute("DELETE FROM agent_activity WHERE at < ?1", e.at - kActivityKeptSeconds);
  if (!kept) return fail(kept.error());
  return tx->commit();
}

Result<std::vector<store::ActivityRow>> store::list_activity(const Store& store) {
  // ?1 limits the two subqueries separately, so many refused calls can't push finished readings
  // out of the list. The outer ORDER BY then merges the three groups.
  static constexpr std::string_view sql =
      "SELECT id, at, app, tool, kind, outcome, problem, account_id, thread_id, folder_id, subject, who, detail "
      "FROM agent_activity WHERE (kind != 'reading' AND outcome = 'done') "
      "OR id IN (SELECT id FROM agent_activity WHERE kind = 'reading' AND outcome = 'done' "
      "ORDER BY at DESC, id DESC LIMIT ?1) "
      "OR id IN (SELECT id FROM agent_activity WHERE outcome != 'done' ORDER BY at DESC, id DESC LIMIT ?1) "
      "ORDER BY at DESC, id DESC";
  auto conn = store.reading_db();
  auto st = conn->prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, kActivityListed);
  return st->all([](db::Row& r) {
    ActivityRow row;
    row.id = r.i64(0);
    row.at = r.i64(1);
    row.app = r.text(2);
    row.tool = r.text(3);
    row.kind = r.text(4);
    row.outcome = r.text(5);
    row.problem = r.opt_text(6);
    row.account_id = r.opt_i64(7);
    row.thread_id = r.opt_text(8);
    row.folder_id = r.opt_i64(9);
    row.subject = r.opt_text(10);
    row.who = r.opt_text(11);
    // With exceptions off, text that isn't JSON gives a discarded value; it becomes null here, so
    // one bad detail doesn't fail the list.
    row.detail = Json::parse(r.text(12), nullptr, /*allow_exceptions=*/false);
    if (row.detail.is_discarded()) row.detail = nullptr;
    return row;
  });
}

Result<void> store::clear_activity(const Store& store) {
  auto done = store.db()->execute("DELETE FROM agent_activity");
  if (!done) return fail(done.error());
  return {};
}

}  // namespace velmio
