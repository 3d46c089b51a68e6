// Folder sync: turning what an IMAP folder holds into what the store keeps.
//
// Every function here works on the caller's authenticated connection and writes through the
// Store; nothing is kept in memory between calls. The bulk steps (header chunks, body batches)
// run as a pipeline (sync/pipeline_internal.h): one thread reads the next FETCH while the
// calling thread stores the batch before it, and a few threads parse; the calling thread is
// the only writer, every effect comes in the order of one command at a time, and no thread
// outlives the call. A pass that fails ends with
// the failing step's CoreError; what earlier steps stored stays stored and the statistics keep
// what they counted, so the account sync can record the problem and go on.
//
// sync.cpp: new mail (header rows, saving, the NewMail records), body download in bounded
// batches and the quick look at the inbox. folder.cpp: the full folder pass, the pass after
// a move, the back-fill filter and the choice of UIDs for a first look. The pass over a whole
// account and the inbox pass are sync/pass.h's, the IMAP IDLE watch sync/watch.h's; every limit
// the sync keeps to is in sync/limits.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "imap/connection.h"
#include "model/model.h"
#include "pgp/pgp.h"
#include "store/store.h"
#include "store/folders.h"
#include "sync/limits.h"
#include "store/threads.h"

namespace velmio {

// One body the store wants: (UID, size in bytes).
using WantedBody = std::pair<std::uint32_t, std::uint32_t>;

namespace sync {

// Current time in whole seconds since the Unix epoch; 0 before it.
std::int64_t now();

// The body step that follows saving new mail in the same pass (its date, size limit and count),
// so that save_new_mail fetches the messages that step is likely to want whole, once, instead
// of their header now and the whole message again moments later. What it fetched waits in
// `held` for fetch_bodies; a message the body step does not want after all is dropped unsaved,
// so what is stored never depends on the guess.
struct BodyPlan {
  std::int64_t since = 0;
  std::uint32_t size_limit = 0;
  std::uint64_t count = 0;
  std::uint64_t max_held_bytes = 0;  // the most message bytes held at once
  std::set<std::uint32_t> whole;     // the UIDs chosen to come whole
  std::uint64_t held_bytes = 0;      // their sizes
  std::map<std::uint32_t, std::string> held;  // UID -> the whole message, until the body step
};

// The plan of a body step that fetches up to `count` bodies within limits.body_days and
// limits.max_body_bytes, holding at most limits.held_bytes.
BodyPlan body_plan(const Limits& limits, std::uint64_t count);

// The store row for one fetched header: its parsed facts and header signals, read with the
// authserv-ids of the account's provider (providers::authserv_ids of its IMAP host).
IncomingMessage to_incoming(const RemoteHeader& header, std::span<const std::string_view> authserv_ids);

// Stores the messages behind `uids` (in that order, limits.header_chunk per FETCH): as first-look mail when
// `first_look`, else as new mail, which for the inbox also yields NewMail records for unread mail
// within limits.announce_within_secs (or without a Date header). OpenPGP keys are learned from
// headers unless the folder is Trash or Junk. With a plan, the newest messages its body step
// will want come whole (see BodyPlan); the rows stored are the same either way.
[[nodiscard]] Result<void> save_new_mail(ImapConnection& conn, const Store& store, const Account& account,
                                         std::int64_t folder_id, std::string_view role,
                                         const std::vector<std::uint32_t>& uids, bool first_look, const Limits& limits,
                                         SyncStats& stats, BodyPlan* plan = nullptr);

// Downloads wanted bodies of the open folder in batches of at most limits.batch_messages messages
// and about limits.batch_bytes.
// With a deadline, no batch starts after it (more_to_download is set then). A batch answered with
// nothing is retried one UID at a time from its first; a lone UID the server does not return gets
// a try counted and ends the pass with false. Otherwise true. Wanted messages found in `held`
// (already downloaded whole) are saved first without a download, and taken out of it.
[[nodiscard]] Result<bool> fetch_bodies(ImapConnection& conn, const Store& store, std::int64_t folder_id,
                                        std::vector<WantedBody> wanted,
                                        std::optional<std::chrono::steady_clock::time_point> deadline,
                                        const Limits& limits, const pgp::Ring* ring, SyncStats& stats,
                                        std::map<std::uint32_t, std::string>* held = nullptr);

// The quick look at a folder (the inbox before a full sync; Sent right after a send): new mail
// above the last saved UID and a few of its bodies, saved under the folder's own role, so only
// the inbox yields NewMail. Does nothing for a folder never synced or whose UIDVALIDITY changed.
[[nodiscard]] Result<SyncStats> look_for_new_mail(ImapConnection& conn, const Store& store, const Account& account,
                                                  const store::StoredFolder& inbox, const Limits& limits,
                                                  const pgp::Ring* ring);

// One pass over one folder: UIDVALIDITY, gone mail, flags, new mail, inbox header signals, the
// server's counters, twin bodies and wanted bodies. `stats` is updated in place. The account's
// settings (a team's shared inbox takes only the flag) are the caller's record: it is not read
// again here.
[[nodiscard]] Result<void> sync_folder(ImapConnection& conn, const Store& store, const Account& account,
                                       const store::StoredFolder& folder, const Limits& limits, const pgp::Ring* ring,
                                       SyncStats& stats);

// The pass after mail was moved into the folder at exactly `path` (no downloads; moved copies
// take the bodies of their stored twins). A path the account does not have is no error.
[[nodiscard]] Result<void> pull_folder(ImapConnection& conn, const Store& store, std::int64_t account_id,
                                       std::string_view path);

// Of the server's UIDs (in the given order), those not above `last_uid` that are not stored:
// older mail still to fetch.
std::vector<std::uint32_t> backfill(const std::vector<std::uint32_t>& server_uids, std::uint32_t last_uid,
                                    const std::set<std::uint32_t>& stored);

// The highest `count` UIDs of the set, highest first.
std::vector<std::uint32_t> first_look_uids(const std::set<std::uint32_t>& server_uids, std::size_t count);

}  // namespace sync
}  // namespace velmio
