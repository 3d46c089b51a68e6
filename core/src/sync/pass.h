// The account pass: the folder list refreshed from the server, every folder brought up to date
// (reconnecting after a lost connection), then the back-fill of older mail and missing bodies
// under a time budget. And the inbox pass, the light sibling: the quick look at the inbox's new
// mail, alone or followed by the inbox's folder step. Both take each folder through the same
// step (folder_step).
//
// They know the account only as a stored record and reach the server through the caller's
// `connect`, so sign-in, tokens and their retry stay with the caller; so do the running-set
// guard, the problem notes on the account and the new-mail pipeline (which the inbox pass calls
// back at fixed points). What goes wrong inside one folder or the back-fill of the account pass
// lands in the statistics' errors (and on the folder) instead of ending the pass, so the rest of
// the mailbox stays current.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "base/error.h"
#include "imap/connection.h"
#include "model/model.h"
#include "pgp/pgp.h"
#include "store/store.h"
#include "store/folders.h"
#include "sync/sync.h"

namespace velmio::sync {

// Opens a fresh authenticated connection for the account being synced.
using Connect = std::function<Result<ImapConnection>()>;
// The clock the back-fill measures its budget with.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// The user's chosen roles (AccountPrefs::folder_roles, path -> role word) over the detected ones:
// a chosen folder takes its role; any other folder holding a chosen role becomes "folder". The
// choices are words as the user's settings hold them, so they apply to the store's rows.
std::vector<store::ServerFolder> with_chosen_roles(std::vector<store::ServerFolder> folders, const AccountPrefs& prefs);

// The server's folders as LIST gives them, classified, as the store's rows (role words), with the
// user's chosen roles applied.
[[nodiscard]] Result<std::vector<store::ServerFolder>> list_folders(ImapConnection& conn, const Account& account);

// The folder refresh: the listed folders (list_folders) replace the account's stored ones;
// returns the stored folders as the store now has them.
[[nodiscard]] Result<std::vector<store::StoredFolder>> refresh_folders(ImapConnection& conn,
                                                                       const Store& store, const Account& account);

// One folder's pass (sync_folder) with its outcome noted on the folder: the problem's text, or
// none when it passed. Fails only when that note fails; otherwise it gives the pass's own
// failure (none when it passed), and the caller decides whether that ends its run.
[[nodiscard]] Result<std::optional<CoreError>> folder_step(ImapConnection& conn, const Store& store,
                                                           const Account& account, const store::StoredFolder& folder,
                                                           const Limits& limits, const pgp::Ring& ring,
                                                           SyncStats& stats);

// The whole pass over the account's folders with `limits` as the caller settled them (cutoff
// and back-fill budget included). Fails only when the first connection, the folder list or a
// problem note fails; afterwards a folder's failure is noted on it and in the errors, a
// Network failure reconnects once per folder (a failed reconnection ends the pass with the
// statistics so far), and a back-fill failure ends it the same way. A pass cut short by a lost
// connection or a failed back-fill sets more_to_download: it did not finish.
[[nodiscard]] Result<SyncStats> account_pass(const Store& store, const Account& account, const Limits& limits,
                                             const pgp::Ring& ring, const Connect& connect, const Clock& clock);

// Older mail than the first look took, then bodies still missing, newest first, until the budget
// of limits.backfill_secs (on `clock`) runs out; stats.more_to_download is set then. Every chunk
// is stored in its own transaction, so an interruption keeps what was done and the next sync
// goes on from there.
[[nodiscard]] Result<void> backfill_folders(ImapConnection& conn, const Store& store, const Account& account,
                                            const std::vector<store::StoredFolder>& folders, const Limits& limits,
                                            const pgp::Ring& ring, const Clock& clock, SyncStats& stats);

// What a quick look adds to the statistics of the pass that ran after it: its new messages,
// bodies and filtered count (its other fields are dropped).
void add_news(SyncStats& into, const SyncStats& news);

// How far the inbox pass goes.
enum class InboxPass {
  // The quick new-mail check before a full sync: the look (look_for_new_mail) alone.
  LookOnly,
  // The light sync (the IDLE wake-up): the look, then the inbox's folder step.
  LookThenFolder,
};

// The caller's new-mail pipeline, handed statistics the pass stored mail under; what it adds to
// them (the filtered count, errors) stays in them.
using NewMailStep = std::function<Result<void>(SyncStats&)>;

// The inbox pass over the account's stored inbox with `limits` as the caller settled them (the
// quick look's body count included). Without a stored inbox it gives empty statistics and does
// not connect. Otherwise it connects once and looks for new mail; `on_new_mail` runs on what the
// look stored, only when it stored some: after the logout for LookOnly, which then gives the
// look's statistics; before the folder step, on the open connection, for LookThenFolder, whose
// folder step is then noted on the inbox (folder_step), the session logged out, `on_new_mail`
// run on the folder step's statistics (always), and the look's new messages, bodies and filtered
// count added to them. Any failure (connection, look, folder step, its note, `on_new_mail`) ends
// the pass with that error, a session still open dropped without a goodbye; what was stored stays.
[[nodiscard]] Result<SyncStats> inbox_pass(const Store& store, const Account& account, const Limits& limits,
                                           const pgp::Ring& ring, const Connect& connect, InboxPass how,
                                           const NewMailStep& on_new_mail);

}  // namespace velmio::sync
