// The mail actions: read and starred state on the server, the same for many conversations at
// once, moves, deletion for good and deleting a folder the user made. Any thread; every server
// step opens its own IMAP session for the account through the caller's connector, does its work
// and logs out. Nothing is pooled, nothing retried, nothing undone: local rows change first
// (flags) or after the server's step (moves and deletions), and a failed server step leaves a
// state the next sync repairs.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "imap/wire.h"
#include "model/model.h"
#include "model/read.h"
#include "store/folders.h"
#include "store/json.h"

namespace velmio {

class ImapConnection;
class Store;

// One conversation named in a bulk action: the folder is the one the user sees it in.
struct BulkThread {
  std::int64_t account_id = 0;
  std::string thread_id;  // a conversation id, or "msg:" and a message id
  std::int64_t folder_id = 0;
  bool operator==(const BulkThread&) const = default;
};

}  // namespace velmio

namespace velmio::actions {

// An authenticated IMAP session for a stored account (the engine's MailAccess::connect).
using Connect = std::function<Result<ImapConnection>(std::int64_t account_id)>;

// ---- the closed sets of words the commands take ----

// What "bulk_threads" does to its conversations.
enum class BulkAction { Seen, Unseen, Star, Unstar, Move, DeleteForever };
// The word of a bulk action ("seen", "unseen", "star", "unstar", "move", "delete_forever"), or
// none for any other word.
std::optional<BulkAction> bulk_action(std::string_view word);

// Which half of a read/unread bulk action runs: the local rows (held) or the servers' flags.
enum class BulkStep { Here, Servers };
// "here" or "servers", or none.
std::optional<BulkStep> bulk_step(std::string_view word);

// ---- the answers ----

// {"changed": n}: the copies whose read or starred state changed.
struct Changed {
  std::uint64_t changed = 0;
  bool operator==(const Changed&) const = default;
};
Json to_json(const Changed& c);

// {"done": n} or {"done": n, "problem": text}: the conversations done, and the first account's
// failure when some account's part failed.
struct BulkDone {
  std::uint64_t done = 0;
  std::optional<std::string> problem;
  bool operator==(const BulkDone&) const = default;
};
Json to_json(const BulkDone& d);

// {"moved": n}: the messages moved.
struct Moved {
  std::uint64_t moved = 0;
  bool operator==(const Moved&) const = default;
};
Json to_json(const Moved& m);

// {"deleted": n}: the messages deleted for good.
struct Deleted {
  std::uint64_t deleted = 0;
  bool operator==(const Deleted&) const = default;
};
Json to_json(const Deleted& d);

// The answers' field tables (actions.cpp) and the names the command schema gives them.
const std::array<rd::Field<Changed>, 1>& record_fields(Changed*);
const std::array<rd::Field<BulkDone>, 2>& record_fields(BulkDone*);
const std::array<rd::Field<Moved>, 1>& record_fields(Moved*);
const std::array<rd::Field<Deleted>, 1>& record_fields(Deleted*);
inline std::string_view record_name(Changed*) { return "Changed"; }
inline std::string_view record_name(BulkDone*) { return "BulkDone"; }
inline std::string_view record_name(Moved*) { return "Moved"; }
inline std::string_view record_name(Deleted*) { return "Deleted"; }

// ---- folder groups ----

// The copies of one server folder: the UIDVALIDITY stored with the first of them, and every
// copy's UID in copy order.
struct FolderGroup {
  std::optional<std::uint32_t> uid_validity;
  std::vector<std::uint32_t> uids;
  bool operator==(const FolderGroup&) const = default;
};

// The copies grouped by folder path, the paths in byte order.
std::map<std::string, FolderGroup> by_folder(std::span<const ThreadCopy> copies);
// Invalid "This folder changed on the server. Refresh and try again.": the stored UIDs name other
// messages now.
CoreError renumbered();

// The bulk items of one account, in request order.
using AccountGroups = std::map<std::int64_t, std::vector<BulkThread>>;
// The items grouped by account, accounts in ascending id order.
AccountGroups account_groups(std::span<const BulkThread> threads);

// ---- the actions ----

// Tells the account's server a flag change its copies already carry locally: one connection,
// folders in path order, each SELECTed and checked against its stored UIDVALIDITY, then UID STORE.
// The first failure ends the work (folders done stay changed); the account's change counters are
// then cleared so the next sync reads every flag, and the held read-state changes are dropped so
// it takes the server's read state. When clearing the counters fails, that error is the result
// and the holds run out on their own. Read-state holds are confirmed on success.
[[nodiscard]] Result<void> store_on_server(const Store& store, const Connect& connect,
                                           std::span<const ThreadCopy> copies, imap::FlagChange change,
                                           std::int64_t account_id);

// Command "set_thread_seen": marks the conversation's copies read or unread here and on the
// server (a team shared inbox keeps its read state here only). Marking read clears the returned
// state even when no copy changes.
[[nodiscard]] Result<Changed> set_thread_seen(const Store& store, const Connect& connect, std::int64_t account_id,
                                              std::string_view thread_id, bool seen);
// Command "set_thread_flagged": a star goes on the newest copy that is not a draft (none when
// that one is starred already); unstarring clears every starred copy. Always told to the server.
[[nodiscard]] Result<Changed> set_thread_flagged(const Store& store, const Connect& connect, std::int64_t account_id,
                                                 std::string_view thread_id, bool flagged);

// Command "bulk_threads" without a step: the action over conversations of several accounts;
// "move" goes to `to` ("inbox", "trash", "junk", "archive" or a folder path). When no account's
// part succeeded, the first failure. An empty list is done at once (none done).
[[nodiscard]] Result<BulkDone> bulk_threads(const Store& store, const Connect& connect,
                                            const std::vector<BulkThread>& threads, BulkAction action,
                                            const std::optional<std::string>& to);
// Command "bulk_threads" with a step: read or unread only (the caller checks), one step of it.
[[nodiscard]] Result<BulkDone> bulk_seen_step(const Store& store, const Connect& connect,
                                              const std::vector<BulkThread>& threads, bool seen, BulkStep step);
// The read/unread work behind both: the local part account by account (a store failure fails
// the command), then every account's server step at the same time. Every item counts as done.
[[nodiscard]] Result<BulkDone> bulk_seen(const Store& store, const Connect& connect, const AccountGroups& groups,
                                         bool seen, bool here, bool servers);
// One account's part of "star", "unstar", "move" or "delete_forever" (read and unread are
// bulk_seen's): BadRequest for those two, and for a move without a target.
[[nodiscard]] Result<void> bulk_for_account(const Store& store, const Connect& connect, std::int64_t account_id,
                                            std::span<const BulkThread> items, BulkAction action,
                                            const std::optional<std::string>& to);

// The path of the first folder with exactly this role.
std::optional<std::string> folder_with_role(const std::vector<store::ServerFolder>& folders, std::string_view role);
// The server folder a target word ("inbox", "trash", "junk", "archive") or an exact folder path
// stands for, after listing the server's folders with the account's chosen roles; may create
// "Trash", "Junk" or "Archive". NotFound "That folder no longer exists." for an unknown path.
[[nodiscard]] Result<std::string> resolve_target(ImapConnection& conn, const Account& account,
                                                 std::string_view target);

// Command "move_thread": the conversation's copies in `folder_id` go to the target on the server,
// the target folder is brought up to date and the old rows go.
[[nodiscard]] Result<Moved> move_thread(const Store& store, const Connect& connect, std::int64_t account_id,
                                        std::string_view thread_id, std::int64_t folder_id, std::string_view to);
// Command "delete_forever": the conversation's copies in `folder_id`, which must be the bin or
// spam, are removed for good on the server and here.
[[nodiscard]] Result<Deleted> delete_forever(const Store& store, const Connect& connect, std::int64_t account_id,
                                             std::string_view thread_id, std::int64_t folder_id);
// Command "delete_folder": a folder the user made and without folders inside it has its mail
// moved to the archive, then goes on the server and from the local list.
[[nodiscard]] Result<Moved> delete_folder(const Store& store, const Connect& connect, std::int64_t account_id,
                                          std::int64_t folder_id);

}  // namespace velmio::actions
