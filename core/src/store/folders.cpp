// Folder bookkeeping: each account's folder list as the server last gave it, the counts the
// folder list shows, the per-folder sync state the folder sync reads and writes, the outcome of
// each account's last sync, and the download-state report of the settings page.
//
// Unread counts apply the inbox filter: in the inbox, mail that the screener holds, mail still
// held for the rules and mail of muted or snoozed conversations does not count, because the
// inbox does not show it. Copies of one mail count once: one mail is one message key (Message-ID,
// sender, subject and date), so distinct mails that share a Message-ID, forged or careless, each
// count.
#include "store/folders.h"
#include "store/accounts.h"
#include "store/accounts_internal.h"

#include <unordered_set>

namespace velmio {

namespace {

// The one role order of folder lists: the six known roles, then the rest by name (ASCII case
// folded by NOCASE).
constexpr std::string_view kRoleOrder =
    "CASE f.role WHEN 'inbox' THEN 0 WHEN 'sent' THEN 1 WHEN 'drafts' THEN 2 WHEN 'archive' THEN 3 "
    "WHEN 'junk' THEN 4 WHEN 'trash' THEN 5 ELSE 6 END, f.name COLLATE NOCASE";

// Drops the row count that execute reports and keeps only success or failure. An UPDATE that
// matches no row is therefore a success for the functions below: marking a folder id that is no
// longer stored changes nothing and reports no error.
Result<void> done_or(Result<int> r) {
  if (!r) return fail(r.error());
  return {};
}

}  // namespace

// The counts come from what the schema's triggers keep with the mail: the folder's message_count
// and its folder_unread rows, one per conversation and message key with unseen mail. What can
// change while no message does is applied here, over those few rows: a hold that has passed
// (held mail counts once its hold time is reached, looked up in the row's own messages) and the
// conversation's mute and snooze marks.
std::string store::folder_counts_sql(bool per_thread) {
  // Both choices are fixed column names, so no outside text enters the SQL. A conversation with
  // two different unread mails in one folder counts 1 by thread_id and 2 by message_key.
  const std::string key = per_thread ? "u.thread_id" : "u.message_key";
  // Outside the inbox every folder_unread row counts. In the inbox a row needs shown mail, or held
  // mail whose time has come: with held_until 1000 it counts from second 1000 on, since only a
  // later time still holds. Testing u.held first spares the lookup in messages for rows without
  // held mail. Any snooze_until hides the conversation, even one in the past, until the mark
  // itself is cleared. list_folders_counted reads the columns by position, so both must change
  // together.
  return "SELECT f.id, f.account_id, f.path, f.name, f.role, f.last_synced_at, f.message_count, "
         "(SELECT COUNT(DISTINCT " +
         key +
         ") FROM folder_unread u WHERE u.folder_id = f.id AND (f.role != 'inbox' OR ("
         "(u.shown > 0 OR (u.held > 0 AND EXISTS (SELECT 1 FROM messages m WHERE m.folder_id = u.folder_id "
         "AND m.thread_id = u.thread_id AND m.message_key = u.message_key AND m.seen = 0 AND m.screened = 0 "
         "AND m.rule_done = 0 AND m.held_until IS NOT NULL "
         "AND NOT (m.held_until > CAST(strftime('%s', 'now') AS INTEGER))))) "
         "AND NOT EXISTS (SELECT 1 FROM thread_marks t WHERE t.account_id = f.account_id "
         "AND t.thread_id = u.thread_id AND (t.muted = 1 OR t.snooze_until IS NOT NULL))))) "
         "FROM folders f WHERE f.account_id = ?1 ORDER BY " +
         std::string(kRoleOrder);
}

// Unread here means conversations with unread mail, not single mails.
Result<std::vector<Folder>> store::list_folders(const Store& store, std::int64_t account_id) {
  return store::list_folders_counted(store, account_id, /*per_thread=*/true);
}

Result<std::vector<Folder>> store::list_folders_counted(const Store& store, std::int64_t account_id, bool per_thread) {
  auto conn = store.reading_db();
  auto st = conn->prepare(folder_counts_sql(per_thread));
  if (!st) return fail(st.error());
  st->bind(1, account_id);
  return st->all([](db::Row& r) {
    // The positions follow the SELECT list of folder_counts_sql. A folder that was never synced
    // keeps last_synced_at empty.
    Folder f;
    f.id = r.i64(0);
    f.account_id = r.i64(1);
    f.path = r.text(2);
    f.name = r.text(3);
    f.role = r.text(4);
    f.last_synced_at = r.opt_i64(5);
    f.total = r.i64(6);
    f.unread = r.i64(7);
    return f;
  });
}

// Brings the stored list in line with the server's in one transaction: upsert what is listed,
// delete what is not, then read the result back. With INBOX and Old stored and INBOX and New
// given, INBOX keeps its row, New is inserted and Old is deleted. Folders are matched by path
// alone, so one renamed on the server is deleted and stored anew under another id.
Result<std::vector<store::StoredFolder>> store::replace_folders(const Store& store, std::int64_t account_id,
                                                                std::span<const ServerFolder> folders) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  // An empty list is what a failed or odd LIST looks like; it must never delete the folders.
  if (!folders.empty()) {
    std::unordered_set<std::string> paths;
    for (const ServerFolder& f : folders) {
      // Only name and role are overwritten on a known path, so the row keeps its id, which
      // messages refer to, and its sync state such as uid_validity and last_uid. Replacing the
      // whole row would lose both. If a path is listed twice, the later entry wins.
      auto done = conn->execute(
          "INSERT INTO folders (account_id, path, name, role) VALUES (?1, ?2, ?3, ?4) "
          "ON CONFLICT (account_id, path) DO UPDATE SET name = excluded.name, role = excluded.role",
          account_id, f.path, f.name, f.role);
      if (!done) return fail(done.error());
      paths.insert(f.path);
    }
    // Read after the upserts and collected in full first, so the deletes below do not change the
    // table under an open cursor.
    auto st = conn->prepare("SELECT id, path FROM folders WHERE account_id = ?1");
    if (!st) return fail(st.error());
    st->bind(1, account_id);
    auto stored = st->all([](db::Row& r) { return std::pair{r.i64(0), r.text(1)}; });
    if (!stored) return fail(stored.error());
    for (const auto& [id, path] : *stored) {
      if (paths.contains(path)) continue;
      if (auto gone = conn->execute("DELETE FROM folders WHERE id = ?1", id); !gone) return fail(gone.error());
    }
  }
  // Also runs when the server's list was empty, and then answers the folders as they were stored.
  // Inside the transaction it sees the rows just written, with the ids of new folders.
  auto st = conn->prepare("SELECT f.id, f.path, f.role FROM folders f WHERE f.account_id = ?1 ORDER BY " +
                          std::string(kRoleOrder));
  if (!st) return fail(st.error());
  st->bind(1, account_id);
  auto out = st->all([](db::Row& r) { return StoredFolder{r.i64(0), r.text(1), r.text(2)}; });
  if (!out) return fail(out.error());
  // The list is handed out only once the commit has succeeded, so a caller never gets ids of
  // folders that were not kept.
  if (auto done = tx->commit(); !done) return fail(done.error());
  return out;
}

Result<std::string> store::folder_role(const Store& store, std::int64_t folder_id) {
  auto conn = store.db();
  return conn->scalar<std::string>("SELECT role FROM folders WHERE id = ?1", folder_id);
}

// Role and path come from one row, so they belong together even if a folder list is being stored
// meanwhile. An id without a row gives an empty optional, not an error.
Result<std::optional<std::pair<std::string, std::string>>> store::folder_role_and_path(const Store& store,
                                                                                       std::int64_t folder_id) {
  auto conn = store.reading_db();
  auto st = conn->prepare("SELECT role, path FROM folders WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, folder_id);
  return st->maybe_one([](db::Row& r) { return std::pair{r.text(0), r.text(1)}; });
}

// An unknown folder fails with the no-rows error. After reset_folder last_uid is 0.
Result<store::FolderState> store::folder_state(const Store& store, std::int64_t folder_id) {
  auto conn = store.reading_db();
  auto st = conn->prepare("SELECT uid_validity, last_uid FROM folders WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, folder_id);
  return st->one([](db::Row& r) { return FolderState{r.opt_u32(0), r.u32(1)}; });
}

// There are two kinds of absence: a folder without a row is an error, while an empty optional
// means that the folder is stored without a uid_validity.
Result<std::optional<std::uint32_t>> store::folder_uid_validity(const Store& store, std::int64_t folder_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT uid_validity FROM folders WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, folder_id);
  return st->one([](db::Row& r) { return r.opt_u32(0); });
}

// All three are empty after reset_folder; after forget_change_counters only modseq is.
Result<store::FolderServerState> store::folder_server_state(const Store& store, std::int64_t folder_id) {
  auto conn = store.reading_db();
  auto st = conn->prepare("SELECT modseq, uid_next, server_total FROM folders WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, folder_id);
  return st->one([](db::Row& r) { return FolderServerState{r.opt_u64(0), r.opt_u32(1), r.opt_u32(2)}; });
}

// An empty modseq or uid_next is written as NULL and so clears the value stored before; it does
// not mean "keep". One UPDATE writes all three, so a reader never sees values of two different
// saves mixed.
Result<void> store::save_folder_server_state(const Store& store, std::int64_t folder_id,
                                             std::optional<std::uint64_t> modseq, std::optional<std::uint32_t> uid_next,
                                             std::uint32_t total) {
  auto conn = store.db();
  return done_or(conn->execute("UPDATE folders SET modseq = ?2, uid_next = ?3, server_total = ?4 WHERE id = ?1",
                               folder_id, modseq, uid_next, total));
}

// Without `at` the database's current time is taken. An empty uid_validity, by contrast,
// overwrites the stored one with NULL.
Result<void> store::mark_folder_synced(const Store& store, std::int64_t folder_id,
                                       std::optional<std::uint32_t> uid_validity, std::optional<std::int64_t> at) {
  auto conn = store.db();
  return done_or(conn->execute(
      "UPDATE folders SET uid_validity = ?2, last_synced_at = COALESCE(?3, unixepoch()) WHERE id = ?1", folder_id,
      uid_validity, at));
}

// Empties the folder and forgets its sync position, both in one transaction: an old last_uid
// beside an emptied folder, or last_uid 0 beside the old messages, must never be left behind.
// Answers the number of messages deleted.
Result<std::int64_t> store::reset_folder(const Store& store, std::int64_t folder_id,
                                         std::optional<std::uint32_t> uid_validity) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  auto deleted = conn->execute("DELETE FROM messages WHERE folder_id = ?1", folder_id);
  if (!deleted) return fail(deleted.error());
  // message_count is not set here because the schema's triggers keep it as messages go.
  // last_synced_at, flags_checked_at and last_error stay as they were.
  auto reset = conn->execute(
      "UPDATE folders SET uid_validity = ?2, last_uid = 0, modseq = NULL, uid_next = NULL, server_total = NULL "
      "WHERE id = ?1",
      folder_id, uid_validity);
  if (!reset) return fail(reset.error());
  if (auto done = tx->commit(); !done) return fail(done.error());
  return static_cast<std::int64_t>(*deleted);
}

// Covers every folder of the account and clears modseq only; uid_next, server_total and the
// messages stay.
Result<void> store::forget_change_counters(const Store& store, std::int64_t account_id) {
  auto conn = store.db();
  return done_or(conn->execute("UPDATE folders SET modseq = NULL WHERE account_id = ?1", account_id));
}

// An empty optional writes NULL, which ends the problem: folder_has_problem tests for NULL and
// mail_health reports the same column.
Result<void> store::note_folder_problem(const Store& store, std::int64_t folder_id,
                                        const std::optional<std::string>& text) {
  auto conn = store.db();
  return done_or(conn->execute("UPDATE folders SET last_error = ?2 WHERE id = ?1", folder_id, text));
}

Result<bool> store::folder_has_problem(const Store& store, std::int64_t folder_id) {
  auto conn = store.reading_db();
  return conn->scalar<bool>("SELECT last_error IS NOT NULL FROM folders WHERE id = ?1", folder_id);
}

Result<std::int64_t> store::flags_checked_at(const Store& store, std::int64_t folder_id) {
  auto conn = store.db();
  return conn->scalar<std::int64_t>("SELECT flags_checked_at FROM folders WHERE id = ?1", folder_id);
}

// Stored in Unix seconds by the database's clock, so flags_checked_at has to be compared with a
// time in seconds.
Result<void> store::note_flags_checked(const Store& store, std::int64_t folder_id) {
  auto conn = store.db();
  return done_or(conn->execute("UPDATE folders SET flags_checked_at = unixepoch() WHERE id = ?1", folder_id));
}

// Touches last_try only, so the outcome of the sync before stays readable until note_sync_result
// replaces it.
Result<void> store::note_sync_try(const Store& store, std::int64_t account_id) {
  auto conn = store.db();
  return done_or(conn->execute(
      "INSERT INTO sync_status (account_id, last_try) VALUES (?1, unixepoch()) "
      "ON CONFLICT (account_id) DO UPDATE SET last_try = excluded.last_try",
      account_id));
}

// A failure keeps last_ok, and a success clears last_error. After a success at 1000 and a failure
// at 2000 the row holds last_ok 1000 and the error text; a success at 3000 leaves 3000 and no
// error.
Result<void> store::note_sync_result(const Store& store, std::int64_t account_id,
                                     const std::optional<std::string>& error) {
  auto conn = store.db();
  if (error)
    return done_or(conn->execute(
        "INSERT INTO sync_status (account_id, last_error) VALUES (?1, ?2) "
        "ON CONFLICT (account_id) DO UPDATE SET last_error = excluded.last_error",
        account_id, *error));
  return done_or(conn->execute(
      "INSERT INTO sync_status (account_id, last_ok, last_error) VALUES (?1, unixepoch(), NULL) "
      "ON CONFLICT (account_id) DO UPDATE SET last_ok = excluded.last_ok, last_error = NULL",
      account_id));
}

// The preferences are handed out as stored JSON text, for the caller to parse.
Result<std::vector<std::pair<std::int64_t, std::string>>> store::inbox_folder_ids(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare(
      "SELECT f.id, a.prefs_json FROM folders f JOIN accounts a ON a.id = f.account_id "
      "WHERE f.role = 'inbox' ORDER BY f.id");
  if (!st) return fail(st.error());
  return st->all([](db::Row& r) { return std::pair{r.i64(0), r.text(1)}; });
}

// Finds the folders of any given role, not just inboxes, across the accounts that take part in the
// joint view. The role is matched in SQL, but in_all_inbox lies inside the preferences JSON, so it
// is tested here row by row.
Result<std::vector<std::int64_t>> store::all_inbox_folders(const Store& store, std::string_view role) {
  auto conn = store.reading_db();
  auto st = conn->prepare(
      "SELECT f.id, a.prefs_json FROM folders f JOIN accounts a ON a.id = f.account_id "
      "WHERE f.role = ?1 ORDER BY f.id");
  if (!st) return fail(st.error());
  st->bind(1, role);
  std::vector<std::int64_t> out;
  auto done = st->each([&](db::Row& r) {
    const std::int64_t id = r.i64(0);
    if (model::prefs_or_default(r.text(1)).in_all_inbox) out.push_back(id);
  });
  if (!done) return fail(done.error());
  return out;
}

using rd::field;
using P = rd::Presence;

// The pointer is never read; its type only selects the overload. The table is built once and lives
// as long as the program, so the reference stays valid. Its length is part of the return type: a
// new field needs the 8 raised here and in the declaration, or the code does not compile. The
// Optional entries are those that mail_health fills from columns that may be NULL.
const std::array<rd::Field<store::FolderHealth>, 8>& store::record_fields(FolderHealth*) {
  static const std::array f{
      field<&FolderHealth::id>("id", P::Required),
      field<&FolderHealth::name>("name", P::Required),
      field<&FolderHealth::role>("role", P::Required),
      field<&FolderHealth::server_total>("server_total", P::Optional),
      field<&FolderHealth::saved>("saved", P::Required),
      field<&FolderHealth::last_synced_at>("last_synced_at", P::Optional),
      field<&FolderHealth::problem>("problem", P::Optional),
      field<&FolderHealth::bodies_to_come>("bodies_to_come", P::Required),
  };
  return f;
}

// Each entry of `folders` is a record of its own, described by the FolderHealth table above. The
// list is required, so an account without folders has an empty one.
const std::array<rd::Field<store::InboxHealth>, 6>& store::record_fields(InboxHealth*) {
  static const std::array f{
      field<&InboxHealth::account_id>("account_id", P::Required),
      field<&InboxHealth::email>("email", P::Required),
      field<&InboxHealth::last_try>("last_try", P::Optional),
      field<&InboxHealth::last_ok>("last_ok", P::Optional),
      field<&InboxHealth::problem>("problem", P::Optional),
      field<&InboxHealth::folders>("folders", P::Required),
  };
  return f;
}

// Reads the accounts first, then runs one folder query per account on the same reader.
// `size_limit` and `since` affect only bodies_to_come; the other figures cover all stored mail.
Result<std::vector<store::InboxHealth>> store::mail_health(const Store& store, std::uint32_t size_limit,
                                                           std::int64_t since) {
  struct AccountRow {
    std::int64_t id;
    std::string email;
    std::optional<std::int64_t> last_try, last_ok;
    std::optional<std::string> problem;
  };
  auto conn = store.reading_db();
  // The LEFT JOIN keeps accounts that have no sync_status row yet; their times and problem come
  // out empty.
  auto st = conn->prepare(
      "SELECT a.id, a.email, s.last_try, s.last_ok, s.last_error FROM accounts a "
      "LEFT JOIN sync_status s ON s.account_id = a.id ORDER BY a.id");
  if (!st) return fail(st.error());
  auto accounts = st->all(
      [](db::Row& r) { return AccountRow{r.i64(0), r.text(1), r.opt_i64(2), r.opt_i64(3), r.opt_text(4)}; });
  if (!accounts) return fail(accounts.error());
  // The report follows this order, because the loop below appends account by account.
  in_chosen_order(*conn, *accounts, [](const AccountRow& a) { return a.id; });

  std::vector<InboxHealth> out;
  for (AccountRow& a : *accounts) {
    // A body is still to come while it is missing, within both limits and tried fewer than three
    // times. With size_limit 1000 and since 500, a message of size 1000 dated 500 counts after two
    // tries but no longer after the third.
    auto fs = conn->prepare(
        "SELECT f.id, f.name, f.role, f.server_total, f.message_count, f.last_synced_at, f.last_error, "
        "(SELECT COUNT(*) FROM messages m WHERE m.folder_id = f.id AND m.has_body = 0 AND m.size <= ?2 "
        "AND m.date >= ?3 AND m.body_tries < 3) "
        "FROM folders f WHERE f.account_id = ?1 ORDER BY f.id");
    if (!fs) return fail(fs.error());
    fs->bind(1, a.id).bind(2, size_limit).bind(3, since);
    auto folders = fs->all([](db::Row& r) {
      // Filled by position, so the SELECT list has to keep the order of FolderHealth's members;
      // message_count becomes `saved`.
      return FolderHealth{r.i64(0), r.text(1), r.text(2), r.opt_i64(3), r.i64(4), r.opt_i64(5), r.opt_text(6), r.i64(7)};
    });
    if (!folders) return fail(folders.error());
    // Moves the strings out of the account row, so `a` must not be read for them after this.
    out.push_back(InboxHealth{a.id, std::move(a.email), a.last_try, a.last_ok, std::move(a.problem), std::move(*folders)});
  }
  return out;
}

}  // namespace velmio
