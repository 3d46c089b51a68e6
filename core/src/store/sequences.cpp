// Saved follow-up sequences and their runs. A run that follows a saved sequence reads that
// sequence's steps each time, so editing it changes what its running runs send next. The claim
// writes carry their own conditions (state, `sent`, the stamp) so that a stop, a give-up or a
// second runner between two of them is noticed by the next one instead of being overwritten.
#include "store/sequences.h"

#include <sqlite3.h>

#include <algorithm>

#include "base/ascii.h"
#include "base/text.h"

namespace velmio {

namespace {

// Keeps saved sequences and their runs as database rows, with no state in memory between calls, so
// every step of a run's life is an UPDATE that later calls read back. A run is inserted as
// 'running' with `sent` 0. For each step, `claim_step` stamps `sending_at` and `still_claimed` can
// confirm the stamp. `finish_step`, `step_failed` or `release_step` then clears it. The reply and
// freshness checks read the messages and folders tables and change nothing.
constexpr std::string_view kGone = "Those follow-ups are gone.";

// The run columns read by `read_run`, with the join they need.
constexpr std::string_view kRunSelect =
    "SELECT r.id, r.sequence_id, s.name, r.account_id, r.thread_id, r.message_id, r.sent, "
    "COALESCE(json_array_length(r.steps_json), json_array_length(s.steps_json), r.sent), "
    "r.next_at, r.state, r.problem, r.steps_json IS NOT NULL, "
    "(SELECT subject FROM messages WHERE id = r.message_id) "
    "FROM sequence_runs r LEFT JOIN sequences s ON s.id = r.sequence_id ";

Run read_run(db::Row& row) {
  Run r;
  r.id = row.i64(0);
  r.sequence_id = row.opt_i64(1);
  r.sequence_name = row.opt_text(2).value_or("");
  r.account_id = row.i64(3);
  r.thread_id = row.text(4);
  r.message_id = row.i64(5);
  r.sent = row.i64(6);
  r.steps = row.i64(7);
  r.next_at = row.opt_i64(8);
  r.state = row.text(9);
  r.problem = row.opt_text(10);
  const bool own_steps = row.flag(11);
  r.subject = row.opt_text(12);
  if (r.sequence_name.empty()) r.sequence_name = own_steps ? sequences::kOwnStepsName : sequences::kDeletedName;
  return r;
}

// Expects id, name and steps_json in that order. An unreadable step list becomes an empty one
// here, so a single bad row does not make `list_sequences` fail as a whole.
Sequence read_sequence(db::Row& row) {
  return Sequence{row.i64(0), row.text(1), sequences::read_steps(row.text(2)).value_or(std::vector<Step>{})};
}

// Only an error that carries a database error can match; one with no source gives false.
bool is_constraint_failure(const CoreError& e) {
  const DbError* source = e.source();
  return source && source->code == SQLITE_CONSTRAINT;
}

// Drops the row count, so a statement that changed no rows still counts as success. Callers that
// must tell the two apart test the count themselves.
Result<void> done(const Result<int>& r) {
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

Result<std::int64_t> store::save_sequence(const Store& store, const Sequence& sequence) {
  if (auto checked = sequences::check(sequence); !checked) return fail(checked.error());
  const std::string name(text::trim(sequence.name));
  const std::string steps = sequences::steps_json(sequence.steps);
  auto conn = store.db();
  // The new id is read from the same connection that ran the insert, because SQLite keeps the last
  // rowid per connection.
  if (sequence.id < 1) {
    auto inserted = conn->execute("INSERT INTO sequences (name, steps_json) VALUES (?1, ?2)", name, steps);
    if (!inserted) return fail(inserted.error());
    return conn->last_insert_rowid();
  }
  auto updated = conn->execute("UPDATE sequences SET name = ?2, steps_json = ?3 WHERE id = ?1", sequence.id, name, steps);
  if (!updated) return fail(updated.error());
  // An UPDATE that matches nothing is no SQL error, so the count is the only sign that the row is
  // gone. SQLite counts matched rows even when the values stay the same, so saving an unedited
  // sequence still gives 1.
  if (*updated == 0) return fail(CoreError::not_found(std::string(kGone)));
  return sequence.id;
}

Result<std::vector<Sequence>> store::list_sequences(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT id, name, steps_json FROM sequences ORDER BY name COLLATE NOCASE");
  if (!st) return fail(st.error());
  return st->all(read_sequence);
}

// Read on every tick for each due run that follows a saved sequence: one row, not the whole list.
Result<Sequence> store::sequence(const Store& store, std::int64_t id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT id, name, steps_json FROM sequences WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, id);
  auto found = st->maybe_one(read_sequence);
  if (!found) return fail(found.error());
  // The outer result holds a database failure and the inner optional a missing row, hence the two
  // tests and the double dereference below.
  if (!*found) return fail(CoreError::not_found(std::string(kGone)));
  return std::move(**found);
}

Result<void> store::delete_sequence(const Store& store, std::int64_t id) {
  auto conn = store.db();
  // The runs are stopped before the row goes, so a failure between the two statements leaves
  // stopped runs beside an existing sequence, not running runs with no steps to read. `sending_at`
  // is left alone: a step already on its way ends in the fallback branch of `finish_step` and is
  // still counted.
  auto stopped = conn->execute(
      "UPDATE sequence_runs SET state = 'stopped', next_at = NULL WHERE sequence_id = ?1 AND state = 'running'", id);
  if (!stopped) return fail(stopped.error());
  return done(conn->execute("DELETE FROM sequences WHERE id = ?1", id));
}

Result<std::int64_t> store::start_run(const Store& store, const NewRun& run) {
  const auto busy = [] { return CoreError::invalid("This conversation already has follow-ups on the way."); };
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  auto running = conn->scalar<bool>(
      "SELECT EXISTS (SELECT 1 FROM sequence_runs WHERE account_id = ?1 AND thread_id = ?2 AND state = 'running')",
      run.account_id, run.thread_id);
  if (!running) return fail(running.error());
  if (*running) return fail(busy());
  auto inserted = conn->execute(
      "INSERT INTO sequence_runs (sequence_id, account_id, thread_id, message_id, started_at, "
      "seen_upto, sent, next_at, state, reply_after, steps_json) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7, 'running', ?8, ?9)",
      run.sequence_id, run.account_id, run.thread_id, run.message_id, run.started_at, run.seen_upto, run.next_at,
      run.reply_after, run.steps_json);
  // A constraint failure gets the same words as the check above, so the caller sees one answer
  // whichever of them caught the conflict. Other errors pass through unchanged.
  if (!inserted) return fail(is_constraint_failure(inserted.error()) ? busy() : inserted.error());
  const std::int64_t id = conn->last_insert_rowid();
  if (auto committed = tx->commit(); !committed) return fail(committed.error());
  return id;
}

Result<Run> store::run(const Store& store, std::int64_t id) {
  auto conn = store.db();
  auto st = conn->prepare(std::string(kRunSelect) + "WHERE r.id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, id);
  auto found = st->maybe_one(read_run);
  if (!found) return fail(found.error());
  if (!*found) return fail(CoreError::not_found(std::string(kGone)));
  return std::move(**found);
}

Result<std::vector<Run>> store::runs(const Store& store, std::optional<std::int64_t> account_id,
                                     std::optional<std::string_view> thread_id) {
  auto conn = store.db();
  // An absent filter binds as NULL and makes its clause true: with account 3 and no thread, only
  // the account is compared. The comparison in ORDER BY is 1 or 0, so running runs come first and
  // the limit cuts the oldest ended ones before them.
  auto st = conn->prepare(std::string(kRunSelect) +
                          "WHERE (?1 IS NULL OR r.account_id = ?1) AND (?2 IS NULL OR r.thread_id = ?2) "
                          "ORDER BY r.state = 'running' DESC, r.id DESC LIMIT 200");
  if (!st) return fail(st.error());
  st->bind(1, account_id);
  st->bind(2, thread_id);
  return st->all(read_run);
}

Result<std::optional<std::vector<Step>>> store::run_steps(const Store& store, std::int64_t id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT steps_json FROM sequence_runs WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, id);
  auto text = st->maybe_one([](db::Row& r) { return r.opt_text(0); });
  if (!text) return fail(text.error());
  // `*text` is empty when there is no such run, `**text` when its column is NULL; both give none
  // without being an error.
  if (!*text || !**text) return std::optional<std::vector<Step>>{};
  return sequences::read_steps(***text);
}

Result<std::vector<store::RunningRun>> store::runs_running(const Store& store) {
  auto conn = store.db();
  // Yields the account, thread and reply start in the form `someone_replied` takes them.
  auto st = conn->prepare(
      "SELECT id, account_id, thread_id, COALESCE(reply_after, started_at) FROM sequence_runs WHERE state = 'running'");
  if (!st) return fail(st.error());
  return st->all([](db::Row& r) { return RunningRun{r.i64(0), r.i64(1), r.text(2), r.i64(3)}; });
}

Result<bool> store::someone_replied(const Store& store, std::int64_t account_id, std::string_view thread_id,
                                    std::int64_t reply_after, std::span<const std::string> own) {
  auto conn = store.db();
  // Junk is not among the excluded roles, so an answer that was filed there still counts as a
  // reply.
  auto st = conn->prepare(
      "SELECT m.from_addr FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.account_id = ?1 AND m.thread_id = ?2 AND m.date >= ?3 "
      "AND f.role NOT IN ('sent', 'drafts', 'trash') AND m.is_draft = 0");
  if (!st) return fail(st.error());
  st->bind(1, account_id);
  st->bind(2, thread_id);
  st->bind(3, reply_after);
  bool replied = false;
  auto walked = st->each([&](db::Row& r) {
    // Only the stored address is lowered. An entry of `own` with capitals would never match, and
    // the user's own mail would then pass for a reply.
    const std::string from = ascii::lower(r.text(0));
    if (!from.empty() && std::find(own.begin(), own.end(), from) == own.end()) replied = true;
  });
  if (!walked) return fail(walked.error());
  return replied;
}

Result<bool> store::mail_fresh(const Store& store, std::int64_t account_id, std::string_view thread_id,
                               std::int64_t since) {
  auto conn = store.db();
  // Counts the folders that matter and, beside it, those that are fresh. A folder that never
  // synced has a NULL time, which SUM skips, so it raises only the first number. With inbox, junk
  // and one more folder of the conversation, where the last synced before `since`, the counts are
  // 3 and 2 and the mail is not fresh. COALESCE covers SUM over no rows, which is NULL.
  auto st = conn->prepare(
      "SELECT COUNT(*), COALESCE(SUM(f.last_synced_at >= ?3 AND f.last_error IS NULL), 0) FROM folders f "
      "WHERE f.account_id = ?1 AND f.role NOT IN ('drafts', 'trash') "
      "AND (f.role IN ('inbox', 'junk') "
      "OR EXISTS (SELECT 1 FROM messages m WHERE m.folder_id = f.id AND m.thread_id = ?2))");
  if (!st) return fail(st.error());
  st->bind(1, account_id);
  st->bind(2, thread_id);
  st->bind(3, since);
  auto counts = st->one([](db::Row& r) { return std::pair{r.i64(0), r.i64(1)}; });
  if (!counts) return fail(counts.error());
  // Equal counts alone are not enough: an account with only a synced junk folder would give 1 and
  // 1.
  auto inbox =
      conn->scalar<bool>("SELECT EXISTS (SELECT 1 FROM folders WHERE account_id = ?1 AND role = 'inbox')", account_id);
  if (!inbox) return fail(inbox.error());
  return counts->first > 0 && counts->first == counts->second && *inbox;
}

Result<std::optional<std::string>> store::fresh_problem(const Store& store, std::int64_t account_id) {
  auto conn = store.db();
  // Looks at inbox and junk only, and only at recorded errors. `mail_fresh` can also be false
  // because of another folder or an old sync time, so none here does not mean the mail is fresh.
  auto st = conn->prepare(
      "SELECT name || ': ' || last_error FROM folders "
      "WHERE account_id = ?1 AND role IN ('inbox', 'junk') AND last_error IS NOT NULL LIMIT 1");
  if (!st) return fail(st.error());
  st->bind(1, account_id);
  return st->maybe_one([](db::Row& r) { return r.text(0); });
}

Result<std::optional<std::string>> store::message_rfc_id(const Store& store, std::int64_t message_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT rfc_id FROM messages WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, message_id);
  auto found = st->maybe_one([](db::Row& r) { return r.opt_text(0); });
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::string>{};
  return std::move(**found);
}

Result<std::int64_t> store::newest_message_id(const Store& store, std::int64_t account_id) {
  // MAX over no rows is NULL in a single row, which COALESCE turns into 0.
  return store.db()->scalar<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM messages WHERE account_id = ?1",
                                          account_id);
}

Result<bool> store::claim_step(const Store& store, std::int64_t id, std::int64_t sent, std::int64_t stamp) {
  // Test and stamp are one statement, so no other writer can get in between. If two runners both
  // try step 2, the first changes one row; the second finds `sending_at` set, changes none and
  // gets false. A `sent` that has moved on fails the same way.
  auto claimed = store.db()->execute(
      "UPDATE sequence_runs SET sending_at = ?3 WHERE id = ?1 AND state = 'running' AND sent = ?2 AND sending_at IS NULL",
      id, sent, stamp);
  if (!claimed) return fail(claimed.error());
  return *claimed == 1;
}

Result<bool> store::still_claimed(const Store& store, std::int64_t id, std::int64_t stamp) {
  auto conn = store.db();
  // IS gives 0 for a NULL `sending_at`, where = would give NULL. Comparing the stamp itself also
  // tells this claim from a later one with another stamp.
  auto st = conn->prepare("SELECT state = 'running' AND sending_at IS ?2 FROM sequence_runs WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, id);
  st->bind(2, stamp);
  auto value = st->maybe_one([](db::Row& r) { return r.flag(0); });
  if (!value) return fail(value.error());
  return value->value_or(false);
}

// State, `sent` and `next_at` stay, so the same step can be claimed again. The stamp is not
// compared, so only the holder of the claim should call this.
Result<void> store::release_step(const Store& store, std::int64_t id) {
  return done(store.db()->execute("UPDATE sequence_runs SET sending_at = NULL WHERE id = ?1", id));
}

Result<bool> store::finish_step(const Store& store, std::int64_t id, std::int64_t sent,
                                std::optional<std::int64_t> next_at) {
  auto conn = store.db();
  // `sent` is the new count here, not the one passed to `claim_step`: a step claimed at 1 is
  // finished with 2. Clearing `problem` also removes a text left by `note_waiting`.
  auto moved = conn->execute(
      "UPDATE sequence_runs SET sent = ?2, next_at = ?3, sending_at = NULL, problem = NULL, "
      "state = CASE WHEN ?3 IS NULL THEN 'finished' ELSE 'running' END "
      "WHERE id = ?1 AND state = 'running' AND sending_at IS NOT NULL",
      id, sent, next_at);
  if (!moved) return fail(moved.error());
  if (*moved > 0) return true;
  // Reached when the run was stopped or lost its claim meanwhile. The state stays as it is, and
  // MAX keeps a late call from lowering the count: a stored 1 and a finished 2 give 2, a stored 3
  // stays 3.
  auto kept = conn->execute("UPDATE sequence_runs SET sent = MAX(sent, ?2), sending_at = NULL WHERE id = ?1", id, sent);
  if (!kept) return fail(kept.error());
  return false;
}

Result<void> store::step_failed(const Store& store, std::int64_t id, std::string_view problem) {
  auto conn = store.db();
  auto failed = conn->execute(
      "UPDATE sequence_runs SET state = 'failed', problem = ?2, next_at = NULL, sending_at = NULL "
      "WHERE id = ?1 AND state = 'running'",
      id, problem);
  if (!failed) return fail(failed.error());
  if (*failed > 0) return {};
  // The run ended some other way first; its state and problem are kept and only the stamp goes.
  return done(conn->execute("UPDATE sequence_runs SET sending_at = NULL WHERE id = ?1", id));
}

// The state condition keeps a late note from replacing the problem of a run that has already
// ended. The claim and the next time are not touched.
Result<void> store::note_waiting(const Store& store, std::int64_t id, std::string_view problem) {
  return done(
      store.db()->execute("UPDATE sequence_runs SET problem = ?2 WHERE id = ?1 AND state = 'running'", id, problem));
}

Result<void> store::set_run_state(const Store& store, std::int64_t id, std::string_view state,
                                  std::optional<std::string_view> problem) {
  // Unlike the claim writes, this one applies whatever the current state is, and a missing
  // `problem` clears the old one. CASE without ELSE gives NULL, while 'running' keeps the stored
  // `next_at` and works out no new one. Clearing the stamp makes `still_claimed` false for a step
  // under way.
  return done(store.db()->execute(
      "UPDATE sequence_runs SET state = ?2, problem = ?3, next_at = CASE WHEN ?2 = 'running' THEN next_at END, "
      "sending_at = NULL WHERE id = ?1",
      id, state, problem));
}

Result<void> store::give_up_cut_off_steps(const Store& store, std::int64_t now) {
  // `now` must be in seconds on the same clock as the stamps. With `now` at 10,000 the limit is
  // 6,400: a stamp of 6,399 fails the run, one of 6,400 is left, since its sender may still be at
  // work. `sent` is not changed, as the outcome is unknown.
  return done(store.db()->execute(
      "UPDATE sequence_runs SET state = 'failed', next_at = NULL, sending_at = NULL, "
      "problem = 'Velmio stopped while a follow-up was going, so it may or may not have gone. Check Sent.' "
      "WHERE state = 'running' AND sending_at IS NOT NULL AND sending_at < ?1",
      now - 3600));
}

}  // namespace velmio
