// The account pass: the folder list refreshed from the server, every folder brought up to date
// (reconnecting after a lost connection), then the back-fill of older mail and missing bodies
// under a time budget.
//
// It knows the account only as a stored record and reaches the server through the caller's
// `connect`, so sign-in, tokens and their retry stay with the caller; so do the running-set
// guard, the problem notes on the account and the new-mail pipeline. What goes wrong inside one
// folder or the back-fill lands in the statistics' errors (and on the folder) instead of ending
// the pass, so the rest of the mailbox stays current.
#pragma once

#include <chrono>
#include <functional>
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

}  // namespace velmio::sync
