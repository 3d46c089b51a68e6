// Accounts, the chosen order, device identity, removal records, link nonces and the two sweeping
// deletions, against a real in-memory store with the full schema.
#include <gtest/gtest.h>

#include "support/store_fixture.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/folders.h"
#include "store/team.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::open_store;
using testing::sql;
using testing::sql_value;

using StoreAccounts = testing::StoreTest;

// Unwraps a result for tests that need the account itself. An error is recorded as a non-fatal
// failure with its message, and a default Account comes back, so the calling test carries on and
// its later comparisons run against empty values.
Account must(Result<Account> a) {
  EXPECT_TRUE(a) << (a ? "" : a.error().message());
  return a ? *a : Account{};
}

// Returns the ids in exactly the order list_accounts gives them. Nothing is sorted here, so
// comparing the vector checks the order as well as which accounts are present.
std::vector<std::int64_t> listed_ids(const Store& store) {
  auto accounts = store::list_accounts(store);
  EXPECT_TRUE(accounts) << accounts.error().message();
  std::vector<std::int64_t> ids;
  for (const Account& a : *accounts) ids.push_back(a.id);
  return ids;
}

// Table test of how the inbox_order setting is split at commas and applied. Ids that can be read
// and belong to an account come first, in the order written; every account not named follows by
// id, so a bad setting never hides an account.
TEST_F(StoreAccounts, ChosenOrderReadsInboxOrderPieces) {
  struct Case {
    const char* name;
    std::optional<std::string> order;
    std::vector<std::int64_t> want;
  };
  // Two rows traced. In "2,2,x,,9,1" the first 2 is taken, the second is a repeat, x and the empty
  // piece cannot be read, 9 matches no account and 1 is taken; 3 and 4 then follow by id, giving
  // 2, 1, 3, 4. In "4, 2" the second piece is " 2" with its blank, so it is skipped and account 2
  // only appears among the rest, giving 4, 1, 2, 3.
  const Case cases[] = {
      {"no setting: id order", std::nullopt, {1, 2, 3, 4}},
      {"listed first, rest by id", "3,1", {3, 1, 2, 4}},
      {"a blank makes a piece unreadable", "4, 2", {4, 1, 2, 3}},
      {"repeats, letters, empty pieces and unknown ids", "2,2,x,,9,1", {2, 1, 3, 4}},
      {"a plus sign counts", "+2", {2, 1, 3, 4}},
      {"a lone sign is skipped", "-,3", {3, 1, 2, 4}},
      {"beyond 64 bits is skipped", "99999999999999999999,4", {4, 1, 2, 3}},
      {"nothing readable", "x,,y", {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store = open_store();  // each case on an empty store, checked when it is done
    // The expected lists assume ids 1 to 4 in the order of adding, which holds only because the
    // store has just been opened afresh.
    for (int i = 1; i <= 4; ++i) add_account(store, std::string("a").append(std::to_string(i)).append("@example.com"));
    // An unset order leaves the setting unwritten, which is a different case from a setting whose
    // text has nothing readable in it.
    if (c.order) {
      testing::put_setting(store, "inbox_order", *c.order);
    }
    EXPECT_EQ(listed_ids(store), c.want);
    testing::expect_invariants(store);
  }
}

// An account counts as a duplicate when both its address and its IMAP host match a stored one, or
// when its sync id is already taken.
TEST_F(StoreAccounts, AddingRefusesTheSamePairOnly) {
  Account first =
      must(store::insert_account(store, "ann@example.com", "Ann", "imap.example.com", 993, Security::Tls, "ann"));
  // A generated sync id is 32 lower-case hex digits; npos means no character outside that set was
  // found.
  EXPECT_EQ(first.sync_id.size(), 32u);
  EXPECT_EQ(first.sync_id.find_first_not_of("0123456789abcdef"), std::string::npos);

  // The user name, port and security are the same too, but the changed-host and changed-case
  // inserts further down show that address and host are what matter.
  auto again = store::insert_account(store, "ann@example.com", "Ann", "imap.example.com", 993, Security::Tls, "ann");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), CoreError::Kind::Invalid);
  EXPECT_EQ(again.error().message(), "This account has already been added.");

  // Address and user name are new here, so only the reused sync id can cause the refusal. It is
  // reported with the same message as a repeated address and host.
  auto same_sync = store::insert_account_with_sync_id(store, "bob@example.com", "Bob", "imap.example.com", 993,
                                                      Security::Tls, "bob", first.sync_id);
  ASSERT_FALSE(same_sync);
  EXPECT_EQ(same_sync.error().message(), "This account has already been added.");

  // Another host, or another letter case of the address, is another account.
  EXPECT_TRUE(store::insert_account(store, "ann@example.com", "Ann", "mail.example.org", 993, Security::Tls, "ann"));
  EXPECT_TRUE(store::insert_account(store, "Ann@example.com", "Ann", "imap.example.com", 993, Security::Tls, "ann"));
  // The first account plus the two accepted variants. The two refused inserts must have left no
  // row behind.
  EXPECT_EQ(listed_ids(store).size(), 3u);
  EXPECT_TRUE(*store::account_exists(store, "ann@example.com", "imap.example.com"));
  // The lookup compares letter case just as the insert does: "ann" and "Ann" are both stored at
  // this host, yet "ANN" is not found.
  EXPECT_FALSE(*store::account_exists(store, "ANN@example.com", "imap.example.com"));
}

TEST_F(StoreAccounts, NewAccountReadsBackAsReturnedAndSavesRoundTrip) {
  Account made =
      must(store::insert_account(store, "ann@example.com", "Ann", "imap.example.com", 143, Security::Plain, "ann"));
  // No SMTP details are passed to the insert, so these are the defaults: port 0 until one is set,
  // TLS, and password sign-in.
  EXPECT_EQ(made.smtp_port, 0);
  EXPECT_EQ(made.smtp_security, SmtpSecurity::Tls);
  EXPECT_EQ(made.auth, "password");
  // Compares whole structs, so a default filled in on the returned value but not stored in the
  // row, or the reverse, would show up here.
  EXPECT_EQ(must(store::account(store, made.id)), made);

  // Done before the account is read again, so that the full save below carries these SMTP values
  // along instead of putting the old ones back.
  ASSERT_TRUE(store::set_smtp(store, made.id, "smtp.example.com", 587, SmtpSecurity::Starttls));
  Account edited = must(store::account(store, made.id));
  EXPECT_EQ(edited.smtp_host, "smtp.example.com");
  EXPECT_EQ(edited.smtp_security, SmtpSecurity::Starttls);

  edited.display_name = "Ann B";
  edited.signature = "-- Ann";
  edited.settings_updated_at = 77;
  edited.prefs.label = "Work";
  edited.prefs.in_all_inbox = false;
  edited.auth = "oauth";
  edited.email = "changed@example.com";  // never written by a save
  edited.sync_id = "changed";
  ASSERT_TRUE(store::save_account(store, edited));
  Account back = must(store::account(store, made.id));
  EXPECT_EQ(back.email, "ann@example.com");
  EXPECT_EQ(back.sync_id, made.sync_id);
  // The two columns a save leaves alone have been checked, so they are evened out here and one
  // comparison can cover all the other fields.
  back.email = edited.email;
  back.sync_id = edited.sync_id;
  EXPECT_EQ(back, edited);
  // Saving an account that is not stored changes nothing.
  edited.id = 999;
  // A full save reports success when no row has the id. The narrower writes tested below return a
  // not-found error in that case.
  EXPECT_TRUE(store::save_account(store, edited));
}

// Each edit is given a stale copy of the account with every field changed; only its own columns
// (and settings_updated_at) may reach the row, so an edit saved meanwhile survives.
TEST_F(StoreAccounts, ColumnWritesLeaveEveryOtherColumnAsStored) {
  const Account made =
      must(store::insert_account(store, "ann@example.com", "Ann", "imap.example.com", 993, Security::Tls, "ann"));
  // Keeps the id of the stored row, so each write does reach it. Any column that is written by
  // mistake then shows one of the stale values.
  Account stale = made;
  stale.display_name = "Stale name";
  stale.signature = "stale";
  stale.imap_host = "imap.stale.test";
  stale.imap_port = 143;
  stale.security = Security::Plain;
  stale.username = "stale";
  stale.smtp_host = "smtp.stale.test";
  stale.smtp_port = 25;
  stale.smtp_security = SmtpSecurity::Plain;
  stale.prefs.label = "stale";
  stale.auth = "google";
  stale.settings_updated_at = 1234;
  stale.email = "other@example.com";
  stale.sync_id = "other";

  // One narrow write and the columns it owns. The plain function pointers work because the three
  // store functions share a signature and the lambdas capture nothing.
  struct Case {
    std::string_view name;
    Result<void> (*write)(const Store&, const Account&);
    void (*expect)(Account& want, const Account& stale);  // the columns the write may change
  };
  // The address, the sync id and the preferences appear in none of these lists, so no write here
  // may touch them. A new column belongs in the matching lambda as well as in the store function,
  // or the whole-struct comparison fails.
  const Case cases[] = {
      {"connection", store::set_connection,
       [](Account& w, const Account& s) {
         w.imap_host = s.imap_host, w.imap_port = s.imap_port, w.security = s.security, w.username = s.username;
       }},
      {"settings", store::set_account_settings,
       [](Account& w, const Account& s) {
         w.display_name = s.display_name, w.signature = s.signature, w.smtp_host = s.smtp_host;
         w.smtp_port = s.smtp_port, w.smtp_security = s.smtp_security;
       }},
      {"signed in", store::set_signed_in,
       [](Account& w, const Account& s) {
         w.auth = s.auth, w.imap_host = s.imap_host, w.imap_port = s.imap_port, w.security = s.security;
         w.username = s.username, w.smtp_host = s.smtp_host, w.smtp_port = s.smtp_port;
         w.smtp_security = s.smtp_security;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The preferences saved after the stale copy was taken.
    Account want = made;
    want.prefs.label = "Saved meanwhile";
    // This full save also undoes the previous case, since it puts the original values back in the
    // columns that case changed. Without it the cases would depend on their order.
    ASSERT_TRUE(store::save_account(store, want));
    ASSERT_TRUE(c.write(store, stale));
    // Builds the expected row from what was saved meanwhile plus the owned columns. For
    // "connection" the host becomes imap.stale.test and the port 143, while the name stays "Ann"
    // and the label "Saved meanwhile".
    c.expect(want, stale);
    // All three writes also take the time stamp from the account they are given, here 1234.
    want.settings_updated_at = stale.settings_updated_at;
    EXPECT_EQ(must(store::account(store, made.id)), want);

    // With an id that matches no row, each write must fail and not pass as a silent success.
    Account gone = stale;
    gone.id = 999;
    auto missing = c.write(store, gone);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), CoreError::not_found("account"));
  }
}

TEST_F(StoreAccounts, SetPrefsKeepsTheStoredTeamFields) {
  Account a = must(store::insert_account(store, "ann@example.com", "Ann", "imap.example.com", 993, Security::Tls, "ann"));
  a.prefs.team_shared = true;
  a.prefs.team_id = 7;
  // The team fields are stored through a full save, because set_prefs, the function under test,
  // leaves them alone.
  ASSERT_TRUE(store::save_account(store, a));

  AccountPrefs asked;
  asked.label = "Work";
  asked.color = 200;
  // Both team fields differ from the stored ones, so the checks below can tell keeping them from
  // copying them.
  asked.team_shared = false;
  asked.team_id = 99;
  ASSERT_TRUE(store::set_prefs(store, a.id, asked, 55));
  const Account back = must(store::account(store, a.id));
  EXPECT_EQ(back.prefs.label, "Work");
  EXPECT_EQ(back.prefs.color, 200);
  EXPECT_TRUE(back.prefs.team_shared);
  EXPECT_EQ(back.prefs.team_id, 7);
  EXPECT_EQ(back.settings_updated_at, 55);
  EXPECT_EQ(back.display_name, "Ann");

  auto missing = store::set_prefs(store, 999, asked, 55);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), CoreError::not_found("account"));
}

TEST_F(StoreAccounts, ReadsAreForgivingOnlyWhereTheyMayBe) {
  const std::int64_t id = add_account(store);
  // Preferences that cannot be parsed fall back to the defaults, so one bad text does not stop the
  // accounts from being listed.
  sql(store, "UPDATE accounts SET prefs_json = 'not json' WHERE id = ?1", id);
  auto listed = store::list_accounts(store);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->at(0).prefs, AccountPrefs{});

  auto missing = store::account(store, id + 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), CoreError::Kind::NotFound);
  EXPECT_EQ(missing.error().text(), "account");

  // A port outside 16 bits is a damaged row: the whole list fails.
  sql(store, "UPDATE accounts SET imap_port = 70000 WHERE id = ?1", id);
  // The unreadable preferences are still in the row, but the list above coped with those, so it is
  // the port of 70000, above the 65535 limit, that makes this read fail.
  auto bad = store::list_accounts(store);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), CoreError::Kind::Db);
}

TEST_F(StoreAccounts, SyncIdsStayUnique) {
  const std::int64_t a = add_account(store, "a@example.com");
  const std::int64_t b = add_account(store, "b@example.com");
  ASSERT_TRUE(store::set_sync_id(store, a, "s1"));
  // Changing a sync id to a taken one comes back as a database error, unlike an insert with a
  // taken one, which gives the "already been added" message. The account holding the id keeps it.
  auto clash = store::set_sync_id(store, b, "s1");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind(), CoreError::Kind::Db);
  EXPECT_EQ(must(store::account(store, a)).sync_id, "s1");
}

TEST_F(StoreAccounts, DeletingAnAccountTakesItsRowsAndKeepsKeyedOnes) {
  const std::int64_t a = add_account(store);
  const std::int64_t inbox = add_folder(store, a, "INBOX", "inbox");
  add_message(store, {.folder_id = inbox, .uid = 1});
  ASSERT_TRUE(store::note_sync_try(store, a));
  // Keyed by a sync id and not by the account's row id, so deleting the account must leave this
  // record in place.
  ASSERT_TRUE(store::add_tombstone(store, "sync-a"));
  ASSERT_TRUE(store::delete_account(store, a));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM folders"), 0);
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM sync_status"), 0);
  EXPECT_EQ(store::tombstones(store)->size(), 1u);
  EXPECT_TRUE(store::delete_account(store, a));  // already gone: no error
}

TEST_F(StoreAccounts, VaultVersionOnlyRisesUntilTheIdentityIsWrittenAgain) {
  // The version reads as 0 both when there is no identity and when one has just been written.
  EXPECT_EQ(*store::vault_version(store), 0);
  ASSERT_TRUE(store::set_vault_version(store, 5));  // no identity row: nothing happens
  EXPECT_EQ(*store::vault_version(store), 0);
  EXPECT_FALSE(*store::identity(store));
  ASSERT_TRUE(store::set_identity_state(store, "ready"));

  ASSERT_TRUE(store::save_identity(store, "me@example.com", 42, "Laptop", "linking"));
  ASSERT_TRUE(store::set_vault_version(store, 5));
  // A lower version is ignored but still reported as success, so a caller cannot tell from the
  // result whether the number was stored.
  ASSERT_TRUE(store::set_vault_version(store, 3));
  EXPECT_EQ(*store::vault_version(store), 5);
  ASSERT_TRUE(store::set_identity_state(store, "ready"));
  auto id = store::identity(store);
  // The outer test is for a failed read, the inner one for an identity that is not there.
  ASSERT_TRUE(id && *id);
  EXPECT_EQ((*id)->device_id, 42);
  EXPECT_EQ((*id)->state, "ready");

  // Writing the identity again replaces the device id and drops the version from 5 to 0. Code that
  // needs the old version must set it again afterwards.
  ASSERT_TRUE(store::save_identity(store, "me@example.com", 43, "Laptop", "linking"));
  EXPECT_EQ(*store::vault_version(store), 0);
  EXPECT_EQ((*store::identity(store))->device_id, 43);
}

TEST_F(StoreAccounts, TombstonesAndNonces) {
  ASSERT_TRUE(store::add_tombstone(store, "b"));
  // Moves the first removal to a known time. If adding the same id again overwrote it, the current
  // time would show below instead of 100.
  sql(store, "UPDATE tombstones SET removed_at = 100 WHERE sync_id = 'b'");
  ASSERT_TRUE(store::add_tombstone(store, "b"));
  ASSERT_TRUE(store::add_tombstone(store, "a"));
  auto stones = store::tombstones(store);
  ASSERT_TRUE(stones);
  ASSERT_EQ(stones->size(), 2u);
  // "b" was added first, so finding "a" at the front shows that the records come back ordered by
  // sync id.
  EXPECT_EQ(stones->begin()->first, "a");
  EXPECT_EQ(stones->at("b"), 100);  // the first time stays

  ASSERT_TRUE(store::save_link_nonce(store, 7, "n1"));
  // There is one nonce per key, and a second save replaces the first.
  ASSERT_TRUE(store::save_link_nonce(store, 7, "n2"));
  ASSERT_TRUE(store::save_link_nonce(store, 8, "m"));
  EXPECT_EQ(*store::link_nonce(store, 7), "n2");
  ASSERT_TRUE(store::delete_link_nonce(store, 8));
  EXPECT_FALSE(*store::link_nonce(store, 8));
  ASSERT_TRUE(store::save_identity(store, "me@example.com", 1, "Laptop", "ready"));
  // Clearing the identity takes the link nonces with it. The nonce under 7 was still stored at
  // this point, while 8 had already been deleted by itself.
  ASSERT_TRUE(store::clear_identity(store));
  EXPECT_FALSE(*store::identity(store));
  EXPECT_FALSE(*store::link_nonce(store, 7));
}

// Puts a row into tables the wipe must empty and into tables it must keep.
void fill_everything(const Store& store) {
  // The ASSERT macros need a function returning void and leave only this helper when they fail, so
  // the calling test would still go on.
  const std::int64_t a = add_account(store);
  const std::int64_t inbox = add_folder(store, a, "INBOX", "inbox");
  add_message(store, {.folder_id = inbox, .uid = 1});
  ASSERT_TRUE(store::save_identity(store, "me@example.com", 1, "Laptop", "ready"));
  ASSERT_TRUE(store::add_tombstone(store, "gone"));
  ASSERT_TRUE(store::save_link_nonce(store, 1, "n"));
  testing::put_setting(store, "inbox_order", "1");
  sql(store, "INSERT INTO images_held (message_key) VALUES ('k')");
  sql(store, "INSERT INTO contacts (address) VALUES ('x@example.com')");
  sql(store, "INSERT INTO calendars (kind, name) VALUES ('local', 'Mine')");
  sql(store, "INSERT INTO ai_summaries (thread_key, through, text) VALUES ('t', 1, 's')");
  ASSERT_TRUE(store::save_team_info(store, 9, "Team", 1, "owner", 1,
                                    std::vector<store::TeamPerson>{{1, "me@example.com", "owner"}}));
  // From here on come the tables the wipe must keep. Each gets exactly one row, which is the count
  // the wipe test looks for.
  sql(store, "INSERT INTO tags (name, colour) VALUES ('Tax', 'red')");
  sql(store, "INSERT INTO sequences (name, steps_json) VALUES ('Follow', '[]')");
  sql(store, "INSERT INTO people (uid, updated_at) VALUES ('p1', 1)");
  sql(store,
      "INSERT INTO pgp_keys (address, armored, fingerprint, source, seen_at) VALUES ('x@example.com', 'k', 'f', 's', 1)");
}

TEST_F(StoreAccounts, WipeEmptiesThisCopyAndKeepsTheUsersOwnLists) {
  fill_everything(store);
  ASSERT_TRUE(store::wipe_identity_and_mail(store));
  EXPECT_TRUE(store::list_accounts(store)->empty());
  EXPECT_FALSE(*store::identity(store));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM settings"), 0);
  EXPECT_TRUE(store::tombstones(store)->empty());
  for (const char* table : {"messages", "folders", "images_held", "contacts", "calendars", "ai_summaries", "team_info",
                            "team_people", "link_nonces"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(sql_value<std::int64_t>(store, std::string("SELECT COUNT(*) FROM ") + table), 0);
  }
  // A count of 1 shows that the row was neither deleted nor doubled. Note that contacts are wiped
  // above while people stay.
  for (const char* table : {"tags", "sequences", "people", "pgp_keys"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(sql_value<std::int64_t>(store, std::string("SELECT COUNT(*) FROM ") + table), 1);
  }
}

TEST_F(StoreAccounts, AFailedWipeDeletesNothing) {
  fill_everything(store);
  // A failure late in the wipe (team tables come after accounts and settings).
  sql(store, "CREATE TEMP TRIGGER refuse BEFORE DELETE ON main.team_people BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger fires once per deleted row, so it relies on the team person added by
  // fill_everything. ABORT undoes only the statement that failed; the accounts, settings and mail
  // deleted before it come back only if the whole wipe runs in one transaction.
  auto wiped = store::wipe_identity_and_mail(store);
  ASSERT_FALSE(wiped);
  EXPECT_EQ(wiped.error().kind(), CoreError::Kind::Db);
  EXPECT_EQ(store::list_accounts(store)->size(), 1u);
  EXPECT_TRUE(*store::identity(store));
  EXPECT_EQ(testing::get_setting(store, "inbox_order"), "1");
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM messages"), 1);
}

TEST_F(StoreAccounts, ClearSavedMailResetsFoldersAndKeepsTheRest) {
  const std::int64_t a = add_account(store);
  const std::int64_t inbox = add_folder(store, a, "INBOX", "inbox");
  add_message(store, {.folder_id = inbox, .uid = 7});
  // Gives each column a value other than its reset state, so that a column that was cleared can be
  // told from one that was kept. There is only one folder, so no WHERE is needed.
  sql(store,
      "UPDATE folders SET uid_validity = 5, last_uid = 7, modseq = 9, uid_next = 8, server_total = 1, "
      "last_error = 'x', last_synced_at = 123, flags_checked_at = 456");
  sql(store, "INSERT INTO ai_summaries (thread_key, through, text) VALUES ('t', 1, 's')");
  Draft d;
  d.account_id = a;
  ASSERT_TRUE(store::insert_draft(store, d));
  testing::put_setting(store, "k", "v");

  ASSERT_TRUE(store::clear_saved_mail(store));
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM ai_summaries"), 0);
  // The folder goes back to having no uid validity and a last uid of 0, as if none of its mail had
  // been fetched.
  EXPECT_EQ(*store::folder_state(store, inbox), (store::FolderState{std::nullopt, 0}));
  EXPECT_EQ(*store::folder_server_state(store, inbox), store::FolderServerState{});
  EXPECT_FALSE(*store::folder_has_problem(store, inbox));
  // The two times are records of past checks and not of stored mail, and they survive the
  // clearing.
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT last_synced_at FROM folders"), 123);
  EXPECT_EQ(*store::flags_checked_at(store, inbox), 456);
  EXPECT_EQ(store::drafts(store)->size(), 1u);
  EXPECT_EQ(testing::get_setting(store, "k"), "v");
}

TEST_F(StoreAccounts, AFailedClearNeverLeavesAHighLastUidWithoutMail) {
  const std::int64_t a = add_account(store);
  const std::int64_t inbox = add_folder(store, a, "INBOX", "inbox");
  add_message(store, {.folder_id = inbox, .uid = 7});
  sql(store, "UPDATE folders SET last_uid = 7");
  // Must come after the UPDATE above, which the trigger would refuse as well. It makes the folder
  // reset fail while deleting messages is still allowed.
  sql(store, "CREATE TEMP TRIGGER refuse BEFORE UPDATE ON main.folders BEGIN SELECT RAISE(ABORT, 'refused'); END");
  ASSERT_FALSE(store::clear_saved_mail(store));
  // Both halves must be undone together. With the messages gone and last_uid still 7, the folder
  // would claim to hold mail up to uid 7 that is no longer stored.
  EXPECT_EQ(sql_value<std::int64_t>(store, "SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(store::folder_state(store, inbox)->last_uid, 7u);
}

}  // namespace
}  // namespace velmio
