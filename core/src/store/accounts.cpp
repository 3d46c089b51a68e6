// Accounts, the chosen account order, this device's identity with its vault version, removal
// records and link nonces, and the two sweeping deletions (leaving the service on this computer,
// forgetting all downloaded mail).
//
// Accounts are read by column position (kAccountColumns), so every query that builds an Account
// selects exactly that list. Counters that must never go back (the applied vault version) are
// raised with MAX() in one statement, so a late or repeated call cannot lower them.
#include "store/accounts.h"
#include "store/accounts_internal.h"


#include <sqlite3.h>

#include <algorithm>

#include "base/ascii.h"
#include "base/decimal.h"
#include "base/text.h"
#include "crypto/crypto.h"
#include "store/json.h"

namespace velmio {

namespace {

// An error with no database source answers false, so the insert below hands it on unchanged. The
// comparison is with SQLite's primary result code, so `code` must hold that and not an extended
// one such as SQLITE_CONSTRAINT_UNIQUE.
bool is_constraint_failure(const CoreError& e) {
  const DbError* source = e.source();
  return source && source->code == SQLITE_CONSTRAINT;
}

}  // namespace

// ---------------------------------------------------------------- accounts

Account store::row_to_account(db::Row& r) {
  // The numbers are positions in kAccountColumns, 0 to 14. A column put anywhere but at the end of
  // that list shifts the ones after it, and the reads here must move with it.
  Account a;
  a.id = r.i64(0);
  a.email = r.text(1);
  a.display_name = r.text(2);
  a.imap_host = r.text(3);
  a.imap_port = r.u16(4);
  a.security = Security::from_column(r.text(5));
  a.username = r.text(6);
  a.sync_id = r.text(7);
  a.smtp_host = r.text(8);
  a.smtp_port = r.u16(9);
  a.smtp_security = SmtpSecurity::parse(r.text(10));
  a.signature = r.text(11);
  a.settings_updated_at = r.i64(12);
  // set_prefs reads the stored text through the same function, so both see the same preferences
  // for one row.
  a.prefs = model::prefs_or_default(r.text(13));
  a.auth = r.text(14);
  return a;
}

// Best effort: a failed prepare, a failed read and a missing row all give an empty order, so a
// caller can't tell an error from "no order chosen". The value is a comma-separated list of ids:
// "3,1,x,3,2" gives 3, 1, 2.
std::vector<std::int64_t> store::chosen_order(db::Connection& conn) {
  auto st = conn.prepare("SELECT value FROM settings WHERE key = 'inbox_order'");
  if (!st) return {};
  auto value = st->maybe_one([](db::Row& r) { return r.text(0); });
  // Two layers: the outer test is a failed read, the inner one a settings row that isn't there.
  if (!value || !*value) return {};
  std::vector<std::int64_t> order;
  std::string_view rest = **value;
  for (;;) {
    const std::size_t comma = rest.find(',');
    // For the last piece `comma` is npos, and substr(0, npos) takes all that is left. A piece that
    // is not a number is skipped and the rest still counts.
    if (auto id = decimal::parse_signed(rest.substr(0, comma))) {
      // A repeated id keeps its first place, so each account appears once in the order.
      if (std::find(order.begin(), order.end(), *id) == order.end()) order.push_back(*id);
    }
    // Must come before the cut: npos + 1 wraps to 0, so nothing would be removed and the loop
    // would read the last piece forever.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return order;
}

Result<Account> store::insert_account(const Store& store, std::string_view email, std::string_view display_name,
                                      std::string_view imap_host, std::uint16_t imap_port, Security security,
                                      std::string_view username) {
  return store::insert_account_with_sync_id(store, email, display_name, imap_host, imap_port, security, username,
                                            crypto::random_hex(16));
}

Result<Account> store::insert_account_with_sync_id(const Store& store, std::string_view email,
                                                   std::string_view display_name, std::string_view imap_host,
                                                   std::uint16_t imap_port, Security security,
                                                   std::string_view username, std::string_view sync_id) {
  // Kept until the new id has been read, because SQLite remembers the last inserted rowid per
  // connection.
  auto conn = store.db();
  auto done = conn->execute(
      "INSERT INTO accounts (email, display_name, imap_host, imap_port, security, username, sync_id) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      email, display_name, imap_host, imap_port, security.text(), username, sync_id);
  if (!done) {
    if (is_constraint_failure(done.error())) return fail(CoreError::invalid("This account has already been added."));
    return fail(done.error());
  }
  // Only what the caller gave is filled in. The SMTP fields, signature, preferences and auth hold
  // the defaults of Account, not those of the table; a caller that needs the stored values reads
  // the row with account().
  Account a;
  a.id = conn->last_insert_rowid();
  a.sync_id = std::string(sync_id);
  a.email = std::string(email);
  a.display_name = std::string(display_name);
  a.imap_host = std::string(imap_host);
  a.imap_port = imap_port;
  a.security = security;
  a.username = std::string(username);
  return a;
}

// Replaces twelve columns with the caller's copy, so whatever changed in the row since that copy
// was read is overwritten. This includes the team fields inside the preferences, which set_prefs
// keeps. For a single edit use the narrower setters below.
Result<void> store::save_account(const Store& store, const Account& a) {
  // stored_text never fails, so the "{}" fallback for unwritable preferences cannot arise here.
  const std::string prefs = stored_text(a.prefs);
  auto conn = store.db();
  // The parameters are numbered, so the arguments follow the numbers and not their place in the
  // text: the id is ?1 and comes first, though it is used last.
  auto done = conn->execute(
      "UPDATE accounts SET display_name = ?2, signature = ?3, smtp_host = ?4, smtp_port = ?5, smtp_security = ?6, "
      "settings_updated_at = ?7, prefs_json = ?8, imap_host = ?9, imap_port = ?10, security = ?11, username = ?12, "
      "auth = ?13 WHERE id = ?1",
      a.id, a.display_name, a.signature, a.smtp_host, a.smtp_port, a.smtp_security.text(), a.settings_updated_at,
      prefs, a.imap_host, a.imap_port, a.security.text(), a.username, a.auth);
  if (!done) return fail(done.error());
  return {};
}

// Unlike set_account_settings, this leaves settings_updated_at alone, and an unknown id changes
// nothing and still succeeds.
Result<void> store::set_smtp(const Store& store, std::int64_t account_id, std::string_view host, std::uint16_t port,
                             SmtpSecurity security) {
  auto conn = store.db();
  auto done = conn->execute("UPDATE accounts SET smtp_host = ?2, smtp_port = ?3, smtp_security = ?4 WHERE id = ?1",
                            account_id, host, port, security.text());
  if (!done) return fail(done.error());
  return {};
}

namespace {
// The outcome of an UPDATE of one account by id: no row changed means the account is gone.
Result<void> one_account_updated(const Result<int>& done) {
  if (!done) return fail(done.error());
  // SQLite counts the rows the WHERE matched, even if the new values equal the old ones. Saving
  // unchanged settings therefore counts 1, and 0 can only mean that the id is not there.
  if (*done == 0) return fail(CoreError::not_found("account"));
  return {};
}
}  // namespace

// Shares the IMAP columns with set_signed_in; when both run, the later one decides them.
Result<void> store::set_connection(const Store& store, const Account& a) {
  auto conn = store.db();
  return one_account_updated(
      conn->execute("UPDATE accounts SET imap_host = ?2, imap_port = ?3, security = ?4, username = ?5, "
                           "settings_updated_at = ?6 WHERE id = ?1",
                           a.id, a.imap_host, a.imap_port, a.security.text(), a.username, a.settings_updated_at));
}

// settings_updated_at is written as given, without comparing it with the stored time, so the
// caller must supply the right one. The SMTP columns are shared with set_signed_in.
Result<void> store::set_account_settings(const Store& store, const Account& a) {
  auto conn = store.db();
  return one_account_updated(
      conn->execute("UPDATE accounts SET display_name = ?2, signature = ?3, smtp_host = ?4, smtp_port = ?5, "
                           "smtp_security = ?6, settings_updated_at = ?7 WHERE id = ?1",
                           a.id, a.display_name, a.signature, a.smtp_host, a.smtp_port, a.smtp_security.text(),
                           a.settings_updated_at));
}

// The sign-in kind and the servers go in one statement, so no reader can see the new auth paired
// with the old hosts or user name.
Result<void> store::set_signed_in(const Store& store, const Account& a) {
  auto conn = store.db();
  return one_account_updated(
      conn->execute("UPDATE accounts SET auth = ?2, imap_host = ?3, imap_port = ?4, security = ?5, "
                           "username = ?6, smtp_host = ?7, smtp_port = ?8, smtp_security = ?9, "
                           "settings_updated_at = ?10 WHERE id = ?1",
                           a.id, a.auth, a.imap_host, a.imap_port, a.security.text(), a.username, a.smtp_host,
                           a.smtp_port, a.smtp_security.text(), a.settings_updated_at));
}

// A read, a merge and a write. `prefs` is taken by value because two of its fields are replaced
// before it is stored.
Result<void> store::set_prefs(const Store& store, std::int64_t account_id, AccountPrefs prefs,
                              std::int64_t settings_updated_at) {
  auto conn = store.db();
  // Opened before the read, so that the team fields read and the row written belong to one
  // transaction. The returns before the UPDATE have written nothing.
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  auto st = conn->prepare("SELECT prefs_json FROM accounts WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, account_id);
  auto stored = st->maybe_one([](db::Row& r) { return r.text(0); });
  // The outer failure is a database error; the empty inner value on the next line is an account
  // that is gone.
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(CoreError::not_found("account"));
  // The team fields belong to team sharing, never to the preferences page.
  const AccountPrefs now = model::prefs_or_default(**stored);
  // Whatever the caller put in these two fields is dropped in favour of the stored values.
  prefs.team_shared = now.team_shared;
  prefs.team_id = now.team_id;
  auto done = conn->execute("UPDATE accounts SET prefs_json = ?2, settings_updated_at = ?3 WHERE id = ?1", account_id,
                            stored_text(prefs), settings_updated_at);
  if (!done) return fail(done.error());
  // The commit's own result is the answer, so success is reported only once the change is stored.
  return tx->commit();
}

// The affected row count is not looked at: an unknown id succeeds without a change.
Result<void> store::set_sync_id(const Store& store, std::int64_t account_id, std::string_view sync_id) {
  auto conn = store.db();
  auto done = conn->execute("UPDATE accounts SET sync_id = ?2 WHERE id = ?1", account_id, sync_id);
  if (!done) return fail(done.error());
  return {};
}

Result<Account> store::account(const Store& store, std::int64_t account_id) {
  auto conn = store.reading_db();
  auto st = conn->prepare("SELECT " + std::string(kAccountColumns) + " FROM accounts WHERE id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, account_id);
  auto found = st->maybe_one(row_to_account);
  if (!found) return fail(found.error());
  if (!*found) return fail(CoreError::not_found("account"));
  // Moves the record out of the optional inside the result; `found` is local and not used again.
  return std::move(**found);
}

Result<std::vector<Account>> store::list_accounts(const Store& store) {
  auto conn = store.reading_db();
  auto st = conn->prepare("SELECT " + std::string(kAccountColumns) + " FROM accounts ORDER BY id");
  if (!st) return fail(st.error());
  auto accounts = st->all(row_to_account);
  if (!accounts) return fail(accounts.error());
  // The query's ORDER BY id supplies the order for accounts the user has not placed. With accounts
  // 1, 2, 3, 4 and the setting "3,1" the list becomes 3, 1, 2, 4. The connection already held is
  // passed on for this.
  in_chosen_order(*conn, *accounts, [](const Account& a) { return a.id; });
  return accounts;
}

// Whoever compares with this list must lower the other address with text::lower too; lowering
// ASCII letters alone would miss an address with other capitals.
Result<std::vector<std::string>> store::own_addresses(const Store& store) {
  auto accounts = list_accounts(store);
  if (!accounts) return fail(accounts.error());
  std::vector<std::string> out;
  for (const Account& account : *accounts) {
    out.push_back(text::lower(account.email));
    for (const Addr& alias : account.prefs.aliases) out.push_back(text::lower(alias.address));
  }
  return out;
}

Result<bool> store::is_own_address(const Store& store, std::string_view address) {
  auto accounts = list_accounts(store);
  if (!accounts) return fail(accounts.error());
  // Without accounts the answer is false. Only A to Z are folded, so "Ä@host" and "ä@host" differ
  // here, though own_addresses lowers both to the same text.
  return std::any_of(accounts->begin(), accounts->end(),
                     [&](const Account& a) { return ascii::iequals(a.email, address); });
}

// The answer holds only for the moment of the read. An insert that follows can still meet the
// constraint, so its error has to be handled even after a false here.
Result<bool> store::account_exists(const Store& store, std::string_view email, std::string_view imap_host) {
  auto conn = store.db();
  return conn->scalar<bool>("SELECT EXISTS (SELECT 1 FROM accounts WHERE email = ?1 AND imap_host = ?2)", email,
                            imap_host);
}

// The cascades run only on a connection with foreign keys switched on, which SQLite does not do by
// default. No removal record is written here: a caller that wants one must read the sync id first,
// since it goes with the row. An unknown id succeeds.
Result<void> store::delete_account(const Store& store, std::int64_t account_id) {
  auto conn = store.db();
  auto done = conn->execute("DELETE FROM accounts WHERE id = ?1", account_id);
  if (!done) return fail(done.error());
  return {};
}

// ---------------------------------------------------------------- identity, vault, removals, nonces

Result<std::optional<Identity>> store::identity(const Store& store) {
  // The row always has id 1, so there is at most one identity. The fields of Identity are filled
  // by position, in the order of the SELECT; the vault version is not among them and has its own
  // read.
  auto conn = store.reading_db();
  auto st = conn->prepare("SELECT email, device_id, device_name, state FROM identity WHERE id = 1");
  if (!st) return fail(st.error());
  return st->maybe_one([](db::Row& r) { return Identity{r.text(0), r.i64(1), r.text(2), r.text(3)}; });
}

Result<void> store::save_identity(const Store& store, std::string_view email, std::int64_t device_id,
                                  std::string_view device_name, std::string_view state) {
  auto conn = store.db();
  // Starting again at 0 lets a new link accept a lower version than the old one had: with 12
  // stored before, a later set_vault_version(3) gives MAX(0, 3) = 3 instead of staying at 12.
  auto done = conn->execute(
      "INSERT OR REPLACE INTO identity (id, email, device_id, device_name, state, vault_version) "
      "VALUES (1, ?1, ?2, ?3, ?4, 0)",
      email, device_id, device_name, state);
  if (!done) return fail(done.error());
  return {};
}

// Without an identity row nothing changes and the call succeeds.
Result<void> store::set_identity_state(const Store& store, std::string_view state) {
  auto conn = store.db();
  auto done = conn->execute("UPDATE identity SET state = ?1 WHERE id = 1", state);
  if (!done) return fail(done.error());
  return {};
}

// Two separate statements without a transaction: if the second fails, the identity is already gone
// and the nonces remain. Calling again completes it, as deleting from an empty table is no error.
Result<void> store::clear_identity(const Store& store) {
  auto conn = store.db();
  if (auto done = conn->execute("DELETE FROM identity"); !done) return fail(done.error());
  if (auto done = conn->execute("DELETE FROM link_nonces"); !done) return fail(done.error());
  return {};
}

Result<std::int64_t> store::vault_version(const Store& store) {
  auto conn = store.db();
  // The inner SELECT yields NULL when there is no row, which COALESCE turns into 0, so the outer
  // query always has one row for scalar to read.
  return conn->scalar<std::int64_t>("SELECT COALESCE((SELECT vault_version FROM identity WHERE id = 1), 0)");
}

Result<void> store::set_vault_version(const Store& store, std::int64_t version) {
  auto conn = store.db();
  // With two arguments SQLite's MAX compares values within the row: stored 7, a call with 5 leaves
  // 7 and a call with 9 stores 9. Without an identity row nothing is stored, so the identity must
  // be saved first.
  auto done = conn->execute("UPDATE identity SET vault_version = MAX(vault_version, ?1) WHERE id = 1", version);
  if (!done) return fail(done.error());
  return {};
}

Result<std::map<std::string, std::int64_t>> store::tombstones(const Store& store) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT sync_id, removed_at FROM tombstones ORDER BY sync_id");
  if (!st) return fail(st.error());
  std::map<std::string, std::int64_t> out;
  auto done = st->each([&](db::Row& r) { out.emplace(r.text(0), r.i64(1)); });
  if (!done) return fail(done.error());
  return out;
}

Result<void> store::add_tombstone(const Store& store, std::string_view sync_id) {
  auto conn = store.db();
  // Only the sync id is named, so removed_at comes from the table's default. OR IGNORE makes a
  // repeated removal succeed without touching the first record.
  auto done = conn->execute("INSERT OR IGNORE INTO tombstones (sync_id) VALUES (?1)", sync_id);
  if (!done) return fail(done.error());
  return {};
}

// Reading does not use the nonce up; it stays until delete_link_nonce, a newer save for the same
// device, or clear_identity.
Result<std::optional<std::string>> store::link_nonce(const Store& store, std::int64_t device_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT nonce FROM link_nonces WHERE device_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, device_id);
  return st->maybe_one([](db::Row& r) { return r.text(0); });
}

Result<void> store::save_link_nonce(const Store& store, std::int64_t device_id, std::string_view nonce) {
  auto conn = store.db();
  // A second nonce for the same device replaces the first, which then no longer can be read.
  auto done = conn->execute("INSERT OR REPLACE INTO link_nonces (device_id, nonce) VALUES (?1, ?2)", device_id, nonce);
  if (!done) return fail(done.error());
  return {};
}

// Deleting a nonce that is not there succeeds, so a repeated call does no harm.
Result<void> store::delete_link_nonce(const Store& store, std::int64_t device_id) {
  auto conn = store.db();
  auto done = conn->execute("DELETE FROM link_nonces WHERE device_id = ?1", device_id);
  if (!done) return fail(done.error());
  return {};
}

// ---------------------------------------------------------------- sweeping deletions

Result<void> store::wipe_identity_and_mail(const Store& store) {
  // Deleting accounts takes their folders, mail, drafts and per-account rows through the
  // cascades; calendars takes the local calendars with their events too.
  static constexpr std::string_view kTables[] = {
      "agent_activity", "accounts",      "identity",      "tombstones",     "link_nonces",  "avatars",
      "settings",       "images_held",   "verdicts",      "contacts",       "spam_words",   "spam_trained",
      "calendars",      "tracker_counts", "tracked_mail", "ai_usage",       "ai_summaries", "rule_seen",
      "team_info",      "team_people",   "team_threads",  "team_comments",  "team_templates", "draft_team_base"};
  // A new table with user data has to be added to the list above by hand, unless its rows go by a
  // cascade from a table already there. A listed name that the database lacks makes the whole wipe
  // fail.
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  // SQL parameters can stand for values but not for table names, so each statement is put together
  // as text.
  for (std::string_view table : kTables) {
    // Table names come from the fixed list above, never from a caller.
    auto done = conn->execute("DELETE FROM " + std::string(table));
    // Leaves before the commit, so the tables emptied so far are not lost on their own.
    if (!done) return fail(done.error());
  }
  return tx->commit();
}

Result<void> store::clear_saved_mail(const Store& store) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  // No WHERE in any of the three statements: the mail of every account goes, while the accounts
  // and the folder rows stay.
  if (auto done = conn->execute("DELETE FROM messages"); !done) return fail(done.error());
  if (auto done = conn->execute("DELETE FROM ai_summaries"); !done) return fail(done.error());
  // Without this reset a folder whose last_uid stood at 500 would look as if its first 500 uids
  // were already here, although their messages were just deleted. The server's values become NULL,
  // meaning not known, while last_uid goes back to the number 0.
  auto done = conn->execute(
      "UPDATE folders SET uid_validity = NULL, modseq = NULL, uid_next = NULL, server_total = NULL, "
      "last_error = NULL, last_uid = 0");
  if (!done) return fail(done.error());
  return tx->commit();
}

}  // namespace velmio
