// The local copy of the user's teams: each team with its counters and members, the team state of
// shared conversations, comments, shared reply templates and the conversation a draft answers.
//
// The store only stores and reads: which incoming change wins is the team feed's decision (it
// compares seq before saving). Deleted comments and templates stay as markers (NULL text, NULL
// name) so their seq can still be compared; every list and count here leaves them out.
#include "store/team.h"
#include "store/team_internal.h"

namespace velmio {

namespace {

// Reads and writes the local team tables through connections taken from the store, with fixed SQL
// and bound values. Reads turn columns into records by position, so each SELECT list and its
// reader must change together. Writes of one statement go through done_or, which keeps the error
// and drops the number; save_team_info and wipe_team span several statements and use a
// transaction. A team has to be saved before its vault_seen and seq can be raised, because those
// calls only update an existing row. Thread states, comments, templates and draft bases are
// replaced as whole rows.
Result<void> done_or(Result<int> r) {
  if (!r) return fail(r.error());
  return {};
}

// The reads follow both the SELECT in team_thread and the field order of TeamThreadRow. Several
// neighbours are plain integers, so a swapped pair would compile and silently mix values. Columns
// 1, 5 and 7 may be NULL and are read as optionals.
store::TeamThreadRow team_thread_row(db::Row& r) {
  return store::TeamThreadRow{r.text(0), r.opt_i64(1), r.text(2), r.i64(3), r.i64(4),
                              r.opt_i64(5), r.i64(6), r.opt_i64(7), r.i64(8), r.i64(9)};
}

}  // namespace

// Shared by team_infos and team_info, which must select these four columns in this order. The
// team's counters are not part of the record; team_number reads them.
store::TeamInfo store::team_info_row(db::Row& r) { return TeamInfo{r.i64(0), r.text(1), r.i64(2), r.text(3)}; }

Result<std::vector<store::TeamInfo>> store::team_infos(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT team_id, name, me, role FROM team_info ORDER BY team_id");
  if (!st) return fail(st.error());
  return st->all(team_info_row);
}

// An unknown team is a successful Result holding an empty optional, so callers have two things to
// check.
Result<std::optional<store::TeamInfo>> store::team_info(const Store& store, std::int64_t team_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT team_id, name, me, role FROM team_info WHERE team_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, team_id);
  return st->maybe_one(team_info_row);
}

// The upsert names the columns it changes. INSERT OR REPLACE would write a new row instead and
// lose vault_seen and seq, which are not among the values here.
Result<void> store::save_team_info(const Store& store, std::int64_t team_id, std::string_view name, std::int64_t me,
                                   std::string_view role, std::int64_t members_version,
                                   std::span<const TeamPerson> members) {
  auto conn = store.db();
  // Every early return below leaves before commit, so the team row and its member list change
  // together or not at all. tx is declared after conn and is therefore destroyed before it.
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  auto saved = conn->execute(
      "INSERT INTO team_info (team_id, name, me, role, members_version) VALUES (?1, ?2, ?3, ?4, ?5) "
      "ON CONFLICT (team_id) DO UPDATE SET name = excluded.name, me = excluded.me, role = excluded.role, "
      "members_version = excluded.members_version",
      team_id, name, me, role, members_version);
  if (!saved) return fail(saved.error());
  // Clearing first drops people who left the team and keeps returning members from colliding with
  // their old rows. An empty member list leaves the team with none.
  if (auto gone = conn->execute("DELETE FROM team_people WHERE team_id = ?1", team_id); !gone) return fail(gone.error());
  for (const TeamPerson& p : members) {
    auto added = conn->execute("INSERT INTO team_people (team_id, user_id, email, role) VALUES (?1, ?2, ?3, ?4)",
                               team_id, p.user_id, p.email, p.role);
    if (!added) return fail(added.error());
  }
  return tx->commit();
}

// The inner SELECT gives NULL when the team has no row, and COALESCE turns that into 0. The outer
// SELECT yields one row either way, so scalar has a value to read even for an unknown team.
Result<std::int64_t> store::team_number(const Store& store, std::int64_t team_id, TeamCounter counter) {
  // Each counter has its own fixed statement: the column is never taken from a caller.
  std::string_view sql;
  // There is no default case, so compilers that check enum switches can point here when
  // TeamCounter gains a value. Without a case of its own, a new counter would leave sql empty.
  switch (counter) {
    case TeamCounter::VaultSeen:
      sql = "SELECT COALESCE((SELECT vault_seen FROM team_info WHERE team_id = ?1), 0)";
      break;
    case TeamCounter::MembersVersion:
      sql = "SELECT COALESCE((SELECT members_version FROM team_info WHERE team_id = ?1), 0)";
      break;
    case TeamCounter::Seq:
      sql = "SELECT COALESCE((SELECT seq FROM team_info WHERE team_id = ?1), 0)";
      break;
  }
  auto conn = store.db();
  return conn->scalar<std::int64_t>(sql, team_id);
}

Result<std::int64_t> store::team_vault_seen(const Store& store, std::int64_t team_id) {
  return store::team_number(store, team_id, TeamCounter::VaultSeen);
}
// save_team_info overwrites this counter outright, so unlike vault_seen and seq it can also go
// down.
Result<std::int64_t> store::team_members_version(const Store& store, std::int64_t team_id) {
  return store::team_number(store, team_id, TeamCounter::MembersVersion);
}
Result<std::int64_t> store::team_seq(const Store& store, std::int64_t team_id) {
  return store::team_number(store, team_id, TeamCounter::Seq);
}

// The two-argument MAX compares within the row: with 5 stored, version 3 leaves 5 and version 8
// stores 8. Doing it in one statement avoids a gap between reading and writing.
Result<void> store::set_team_vault_seen(const Store& store, std::int64_t team_id, std::int64_t version) {
  auto conn = store.db();
  return done_or(
      conn->execute("UPDATE team_info SET vault_seen = MAX(vault_seen, ?2) WHERE team_id = ?1", team_id, version));
}

// Call this after save_team_info has stored the team. For an absent row the UPDATE matches nothing
// and still succeeds, so the position is not remembered and team_seq keeps answering 0.
Result<void> store::advance_team_seq(const Store& store, std::int64_t team_id, std::int64_t seq) {
  auto conn = store.db();
  return done_or(conn->execute("UPDATE team_info SET seq = MAX(seq, ?2) WHERE team_id = ?1", team_id, seq));
}

Result<std::vector<store::TeamPerson>> store::team_members(const Store& store, std::int64_t team_id) {
  // rowid follows insertion, and save_team_info inserts in the server's order.
  auto conn = store.db();
  auto st = conn->prepare("SELECT user_id, email, role FROM team_people WHERE team_id = ?1 ORDER BY rowid");
  if (!st) return fail(st.error());
  st->bind(1, team_id);
  return st->all([](db::Row& r) { return TeamPerson{r.i64(0), r.text(1), r.text(2)}; });
}

Result<std::optional<std::string>> store::team_member_email(const Store& store, std::int64_t team_id,
                                                            std::int64_t user_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT email FROM team_people WHERE team_id = ?1 AND user_id = ?2");
  if (!st) return fail(st.error());
  st->bind(1, team_id).bind(2, user_id);
  return st->maybe_one([](db::Row& r) { return r.text(0); });
}

// Builds on team_members, but the map sorts by user id, so the server's order is lost. The
// addresses are moved out of the list, which is local to this call.
Result<std::map<std::int64_t, std::string>> store::team_member_emails(const Store& store, std::int64_t team_id) {
  auto members = store::team_members(store, team_id);
  if (!members) return fail(members.error());
  std::map<std::int64_t, std::string> out;
  for (TeamPerson& p : *members) out.emplace(p.user_id, std::move(p.email));
  return out;
}

// The key alone finds the row, with no team id, so a thread key has to be unique across teams.
Result<std::optional<store::TeamThreadRow>> store::team_thread(const Store& store, std::string_view thread_key) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT thread_key, assignee, status, status_at, sent_count, last_sent_by, last_sent_at, sending_by, seq, "
      "sending_until FROM team_threads WHERE thread_key = ?1");
  if (!st) return fail(st.error());
  st->bind(1, thread_key);
  return st->maybe_one(team_thread_row);
}

// REPLACE writes the whole row, so a caller changing one field must pass the current values of all
// the others, for example from team_thread. An empty optional overwrites the stored value with
// NULL, which is how an assignee is cleared.
Result<void> store::save_team_thread(const Store& store, std::int64_t team_id, const TeamThreadRow& t) {
  auto conn = store.db();
  return done_or(conn->execute(
      "INSERT OR REPLACE INTO team_threads (thread_key, assignee, status, status_at, sent_count, last_sent_by, "
      "last_sent_at, sending_by, seq, sending_until, team_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
      t.thread_key, t.assignee, t.status, t.status_at, t.sent_count, t.last_sent_by, t.last_sent_at, t.sending_by,
      t.seq, t.sending_until, team_id));
}

// An empty optional means the comment was never stored, which is different from a stored seq of 0.
Result<std::optional<std::int64_t>> store::team_comment_seq(const Store& store, std::string_view comment_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT seq FROM team_comments WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, comment_id);
  return st->maybe_one([](db::Row& r) { return r.i64(0); });
}

Result<std::optional<std::int64_t>> store::team_comment_team(const Store& store, std::string_view comment_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT team_id FROM team_comments WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, comment_id);
  return st->maybe_one([](db::Row& r) { return r.i64(0); });
}

// A deletion also replaces the whole row, so thread_key, author, created_at and the new seq are
// still needed when text is empty.
Result<void> store::save_team_comment(const Store& store, std::int64_t team_id, std::string_view comment_id,
                                      std::string_view thread_key, std::int64_t author,
                                      const std::optional<std::string>& text, std::int64_t created_at,
                                      std::int64_t seq) {
  auto conn = store.db();
  return done_or(conn->execute(
      "INSERT OR REPLACE INTO team_comments (id, thread_key, author, text, created_at, seq, team_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      comment_id, thread_key, author, text, created_at, seq, team_id));
}

// The id breaks ties between comments of the same time, which keeps the order stable. The NULL
// filter also guarantees that column 2 has a value for text().
Result<std::vector<store::TeamComment>> store::team_comments_on(const Store& store, std::string_view thread_key) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT id, author, text, created_at FROM team_comments WHERE thread_key = ?1 AND text IS NOT NULL "
      "ORDER BY created_at, id");
  if (!st) return fail(st.error());
  st->bind(1, thread_key);
  return st->all([](db::Row& r) { return TeamComment{r.text(0), r.i64(1), r.text(2), r.i64(3)}; });
}

// Counts across all teams. Grouping gives each key once, so emplace meets no duplicates. A thread
// with three comments, one of them deleted, counts 2; a thread with only deleted ones forms no
// group.
Result<std::map<std::string, std::int64_t>> store::team_comment_counts(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT thread_key, COUNT(*) FROM team_comments WHERE text IS NOT NULL GROUP BY thread_key");
  if (!st) return fail(st.error());
  std::map<std::string, std::int64_t> out;
  auto done = st->each([&](db::Row& r) { out.emplace(r.text(0), r.i64(1)); });
  if (!done) return fail(done.error());
  return out;
}

// One statement serves both uses: an absent team_id is bound as NULL, which makes the first half
// of the OR true for every row. With team 7, only rows of team 7 pass.
Result<std::vector<store::TeamTemplate>> store::team_templates(const Store& store,
                                                               std::optional<std::int64_t> team_id) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT team_id, id, name, body, version FROM team_templates "
      "WHERE name IS NOT NULL AND (?1 IS NULL OR team_id = ?1) ORDER BY name COLLATE NOCASE");
  if (!st) return fail(st.error());
  st->bind(1, team_id);
  return st->all([](db::Row& r) { return TeamTemplate{r.i64(0), r.text(1), r.text(2), r.text(3), r.i64(4)}; });
}

// Templates are looked up by team and id together, unlike comments, whose id stands alone. Deleted
// templates are found too, since name is not tested.
Result<std::optional<std::int64_t>> store::team_template_seq(const Store& store, std::int64_t team_id,
                                                             std::string_view template_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT seq FROM team_templates WHERE team_id = ?1 AND id = ?2");
  if (!st) return fail(st.error());
  st->bind(1, team_id).bind(2, template_id);
  return st->maybe_one([](db::Row& r) { return r.i64(0); });
}

// Pass name and body both set or both empty. team_templates decides by name alone whether a row is
// live, and then needs a body to read.
Result<void> store::save_team_template(const Store& store, std::int64_t team_id, std::string_view template_id,
                                       const std::optional<std::string>& name, const std::optional<std::string>& body,
                                       std::int64_t version, std::int64_t seq) {
  auto conn = store.db();
  return done_or(conn->execute(
      "INSERT OR REPLACE INTO team_templates (team_id, id, name, body, version, seq) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      team_id, template_id, name, body, version, seq));
}

// The SQL takes draft_id first and team_id last, the reverse of the parameters. Both are 64-bit
// integers, so the compiler would not notice a swap.
Result<void> store::save_draft_team_base(const Store& store, std::int64_t team_id, std::int64_t draft_id,
                                         std::string_view thread_key, std::int64_t sent_count) {
  auto conn = store.db();
  return done_or(conn->execute(
      "INSERT OR REPLACE INTO draft_team_base (draft_id, thread_key, sent_count, team_id) VALUES (?1, ?2, ?3, ?4)",
      draft_id, thread_key, sent_count, team_id));
}

// A draft without a saved base gives an empty optional rather than a count of 0.
Result<std::optional<std::pair<std::string, std::int64_t>>> store::draft_team_base(const Store& store,
                                                                                   std::int64_t draft_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT thread_key, sent_count FROM draft_team_base WHERE draft_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, draft_id);
  return st->maybe_one([](db::Row& r) { return std::pair{r.text(0), r.i64(1)}; });
}

Result<void> store::clear_draft_team_base(const Store& store, std::int64_t draft_id) {
  auto conn = store.db();
  return done_or(conn->execute("DELETE FROM draft_team_base WHERE draft_id = ?1", draft_id));
}

// Reads the mail tables, not the team ones. MAX without GROUP BY returns one row even when nothing
// matches, with NULL that COALESCE makes 0.
Result<std::int64_t> store::thread_last_incoming(const Store& store, std::int64_t account_id,
                                                 std::string_view thread_id) {
  auto conn = store.db();
  return conn->scalar<std::int64_t>(
      "SELECT COALESCE(MAX(m.date), 0) FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.account_id = ?1 AND m.thread_id = ?2 AND f.role != 'sent'",
      account_id, thread_id);
}

// The list names each table explicitly, so a new table with a team_id needs its own entry here or
// its rows outlive the team.
Result<void> store::wipe_team(const Store& store, std::int64_t team_id) {
  static constexpr std::string_view kDeletes[] = {
      "DELETE FROM team_info WHERE team_id = ?1",      "DELETE FROM team_people WHERE team_id = ?1",
      "DELETE FROM team_threads WHERE team_id = ?1",   "DELETE FROM team_comments WHERE team_id = ?1",
      "DELETE FROM team_templates WHERE team_id = ?1", "DELETE FROM draft_team_base WHERE team_id = ?1"};
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  // Stops at the first failure, before commit, so the team is not left half removed.
  for (std::string_view sql : kDeletes)
    if (auto done = conn->execute(sql, team_id); !done) return fail(done.error());
  return tx->commit();
}

}  // namespace velmio
