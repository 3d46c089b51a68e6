// Stored uids, the server's flags and their reconciliation, and the local seen changes held
// against the server for a while.
#pragma once

#include <chrono>
#include <cstdint>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"
#include "imap/flags.h"
#include "model/model.h"
#include "store/json.h"
#include "store/store.h"

namespace velmio::store {

[[nodiscard]] Result<std::vector<std::uint32_t>> local_uids(const Store& store, std::int64_t folder_id);
// Those of the uids stored in the folder; the ids are bound, never written into the SQL.
[[nodiscard]] Result<std::set<std::uint32_t>> saved_uids(const Store& store, std::int64_t folder_id,
                                                         std::span<const std::uint32_t> uids);
// The uids not stored, in the given order with repeats.
[[nodiscard]] Result<std::vector<std::uint32_t>> uids_not_saved(const Store& store, std::int64_t folder_id,
                                                                std::span<const std::uint32_t> uids);
[[nodiscard]] Result<std::uint32_t> saved_count(const Store& store, std::int64_t folder_id);
[[nodiscard]] Result<std::vector<std::int64_t>> message_ids_for_uids(const Store& store, std::int64_t folder_id,
                                                                     std::span<const std::uint32_t> uids);
[[nodiscard]] Result<std::int64_t> newest_saved_message(const Store& store);
// Writes the server's flags, leaving the seen state of held local changes (and of every
// message with skip_seen) alone; returns how many messages changed. One transaction.
[[nodiscard]] Result<std::int64_t> apply_flags(const Store& store, std::int64_t folder_id,
                                               std::span<const RemoteFlags> flags, bool skip_seen);
// The same at a given monotonic instant (tests inject the clock here).
[[nodiscard]] Result<std::int64_t> apply_flags_at(const Store& store, std::int64_t folder_id,
                                                  std::span<const RemoteFlags> flags, bool skip_seen,
                                                  std::chrono::steady_clock::time_point now);
// Writes the flags of the uids in [low, high] and deletes the stored ones the list lacks;
// returns the number deleted. One transaction.
[[nodiscard]] Result<std::int64_t> reconcile(const Store& store, std::int64_t folder_id, std::uint32_t low,
                                             std::uint32_t high, std::span<const RemoteFlags> flags, bool flagged_only);
// Deletes stored uids up to `limit` that the server's set lacks; returns the number deleted.
[[nodiscard]] Result<std::int64_t> remove_gone(const Store& store, std::int64_t folder_id,
                                               const std::set<std::uint32_t>& server_uids, std::uint32_t limit);
// A seen change the user made here: held against the server, then written.
[[nodiscard]] Result<void> set_seen_held(const Store& store, std::span<const ThreadCopy> copies, bool seen);
[[nodiscard]] Result<void> set_seen_held_at(const Store& store, std::span<const ThreadCopy> copies, bool seen,
                                            std::chrono::steady_clock::time_point now);
// The server's answer to those changes: confirmed ones hold a little longer, refused ones stop
// holding. Touches only the map; never waits for the writer.
void seen_heard(const Store& store, std::span<const std::pair<std::int64_t, std::uint32_t>> keys, bool accepted);
void seen_heard_at(const Store& store, std::span<const std::pair<std::int64_t, std::uint32_t>> keys, bool accepted,
                   std::chrono::steady_clock::time_point now);

}  // namespace velmio::store
