// Folders as the server lists them, their sync state and the download-state report.
//
// Built ahead of the features that will use them, and not called yet: folder_role.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "model/read.h"
#include "store/json.h"
#include "store/store.h"

namespace velmio::store {

// A folder as the server lists it, and as replace_folders hands it back.
struct ServerFolder {
  std::string path;
  std::string name;
  std::string role;
};
struct StoredFolder {
  std::int64_t id = 0;
  std::string path;
  std::string role;
  bool operator==(const StoredFolder&) const = default;
};
struct FolderState {
  std::optional<std::uint32_t> uid_validity;
  std::uint32_t last_uid = 0;
  bool operator==(const FolderState&) const = default;
};
struct FolderServerState {
  std::optional<std::uint64_t> modseq;
  std::optional<std::uint32_t> uid_next;
  std::optional<std::uint32_t> total;
  bool operator==(const FolderServerState&) const = default;
};

// The account's folders in role order with unread counted per conversation (reader).
[[nodiscard]] Result<std::vector<Folder>> list_folders(const Store& store, std::int64_t account_id);
// Totals and unread counts (per conversation or per mail), with the inbox filter (reader).
[[nodiscard]] Result<std::vector<Folder>> list_folders_counted(const Store& store, std::int64_t account_id,
                                                               bool per_thread);
// The statement behind list_folders_counted (?1 the account), for the query-plan tests.
std::string folder_counts_sql(bool per_thread);
// Stores the server's folder list in one transaction: known paths keep id and sync state,
// unlisted folders go with their mail. An empty list changes nothing. Returns the folders in
// role order.
[[nodiscard]] Result<std::vector<StoredFolder>> replace_folders(const Store& store, std::int64_t account_id,
                                                                std::span<const ServerFolder> folders);
// Folder reads below fail with the no-rows error (Db) for an unknown folder, except
// folder_role_and_path, which gives none.
[[nodiscard]] Result<std::string> folder_role(const Store& store, std::int64_t folder_id);
[[nodiscard]] Result<std::optional<std::pair<std::string, std::string>>> folder_role_and_path(const Store& store,
                                                                                              std::int64_t folder_id);
[[nodiscard]] Result<FolderState> folder_state(const Store& store, std::int64_t folder_id);
[[nodiscard]] Result<std::optional<std::uint32_t>> folder_uid_validity(const Store& store, std::int64_t folder_id);
[[nodiscard]] Result<FolderServerState> folder_server_state(const Store& store, std::int64_t folder_id);
[[nodiscard]] Result<void> save_folder_server_state(const Store& store, std::int64_t folder_id,
                                                    std::optional<std::uint64_t> modseq,
                                                    std::optional<std::uint32_t> uid_next, std::uint32_t total);
// Stamps the folder as synced at `at` (Unix seconds), or at the database's now without one.
[[nodiscard]] Result<void> mark_folder_synced(const Store& store, std::int64_t folder_id,
                                              std::optional<std::uint32_t> uid_validity,
                                              std::optional<std::int64_t> at = std::nullopt);
// On a UIDVALIDITY change: deletes the folder's mail and clears its uid state and server
// counters in one transaction; returns the number of messages deleted.
[[nodiscard]] Result<std::int64_t> reset_folder(const Store& store, std::int64_t folder_id,
                                                std::optional<std::uint32_t> uid_validity);
[[nodiscard]] Result<void> forget_change_counters(const Store& store, std::int64_t account_id);
[[nodiscard]] Result<void> note_folder_problem(const Store& store, std::int64_t folder_id,
                                               const std::optional<std::string>& text);
[[nodiscard]] Result<bool> folder_has_problem(const Store& store, std::int64_t folder_id);
[[nodiscard]] Result<std::int64_t> flags_checked_at(const Store& store, std::int64_t folder_id);
[[nodiscard]] Result<void> note_flags_checked(const Store& store, std::int64_t folder_id);
[[nodiscard]] Result<void> note_sync_try(const Store& store, std::int64_t account_id);
[[nodiscard]] Result<void> note_sync_result(const Store& store, std::int64_t account_id,
                                            const std::optional<std::string>& error);
// Every inbox folder with its account's prefs text, by folder id.
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::string>>> inbox_folder_ids(const Store& store);
// Folders of the role whose account takes part in the unified inbox, by folder id (reader).
[[nodiscard]] Result<std::vector<std::int64_t>> all_inbox_folders(const Store& store, std::string_view role);
// The download-state report of one account and of each of its folders.
struct FolderHealth {
  std::int64_t id = 0;
  std::string name;
  std::string role;
  std::optional<std::int64_t> server_total;
  std::int64_t saved = 0;
  std::optional<std::int64_t> last_synced_at;
  std::optional<std::string> problem;
  std::int64_t bodies_to_come = 0;
};
struct InboxHealth {
  std::int64_t account_id = 0;
  std::string email;
  std::optional<std::int64_t> last_try;
  std::optional<std::int64_t> last_ok;
  std::optional<std::string> problem;
  std::vector<FolderHealth> folders;
};
const std::array<rd::Field<FolderHealth>, 8>& record_fields(FolderHealth*);
const std::array<rd::Field<InboxHealth>, 6>& record_fields(InboxHealth*);
inline std::string_view record_name(FolderHealth*) { return "FolderHealth"; }
inline std::string_view record_name(InboxHealth*) { return "InboxHealth"; }

// The download-state report: one account after another in the chosen order (reader).
[[nodiscard]] Result<std::vector<InboxHealth>> mail_health(const Store& store, std::uint32_t size_limit, std::int64_t since);

}  // namespace velmio::store
