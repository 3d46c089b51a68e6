// Keeping a folder's stored messages in step with the server, uid by uid: which uids are stored,
// the server's seen and flagged flags, and deleting what the server no longer has.
//
// Held seen changes. When the user marks mail read or unread here, the change is stored at once
// and sent to the server afterwards. A sync running meanwhile would read the server's old state
// and undo it, so for a while apply_flags leaves the seen state of those messages alone (the
// flagged state still follows the server): 300 s while the server has not answered, 60 s after
// it confirmed. A refusal ends the hold at once. The map lives in memory only; expiry is measured
// with the monotonic clock when apply_flags runs. Lock order: writer first, then the map.
//
// Uid lists are bound as one JSON array (json_each), never written into the SQL text: one cached
// plan whatever the list's length.
#include "store/flags.h"
#include "store/flags_internal.h"
#include "store/json.h"

namespace velmio {

namespace {

std::vector<std::int64_t> as_ids(std::span<const std::uint32_t> uids) { return {uids.begin(), uids.end()}; }

bool still_held(std::chrono::steady_clock::time_point since, bool confirmed, std::chrono::steady_clock::time_point now) {
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - since);
  return elapsed < (confirmed ? store::kSeenHeldConfirmed : store::kSeenHeldUnanswered);
}

}  // namespace

Result<std::vector<std::uint32_t>> store::local_uids(const Store& store, std::int64_t folder_id) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT uid FROM messages WHERE folder_id = ?1");
  if (!st) return fail(st.error());
  st->bind(1, folder_id);
  return st->all([](db::Row& r) { return r.u32(0); });
}

Result<std::set<std::uint32_t>> store::saved_uids(const Store& store, std::int64_t folder_id,
                                                  std::span<const std::uint32_t> uids) {
  std::set<std::uint32_t> out;
  if (uids.empty()) return out;
  const std::vector<std::int64_t> ids = as_ids(uids);
  auto conn = store.db();
  auto st = conn->prepare("SELECT uid FROM messages WHERE folder_id = ?1 AND uid IN (SELECT value FROM json_each(?2))");
  if (!st) return fail(st.error());
  st->bind(1, folder_id).bind_ids(2, ids);
  auto done = st->each([&](db::Row& r) { out.insert(r.u32(0)); });
  if (!done) return fail(done.error());
  return out;
}

Result<std::vector<std::uint32_t>> store::uids_not_saved(const Store& store, std::int64_t folder_id,
                                                         std::span<const std::uint32_t> uids) {
  auto saved = store::saved_uids(store, folder_id, uids);
  if (!saved) return fail(saved.error());
  std::vector<std::uint32_t> out;
  for (std::uint32_t uid : uids)
    if (!saved->contains(uid)) out.push_back(uid);
  return out;
}

Result<std::uint32_t> store::saved_count(const Store& store, std::int64_t folder_id) {
  auto conn = store.db();
  return conn->scalar<std::uint32_t>("SELECT COUNT(*) FROM messages WHERE folder_id = ?1", folder_id);
}

Result<std::vector<std::int64_t>> store::message_ids_for_uids(const Store& store, std::int64_t folder_id,
                                                              std::span<const std::uint32_t> uids) {
  if (uids.empty()) return std::vector<std::int64_t>{};
  const std::vector<std::int64_t> ids = as_ids(uids);
  auto conn = store.db();
  auto st = conn->prepare("SELECT id FROM messages WHERE folder_id = ?1 AND uid IN (SELECT value FROM json_each(?2))");
  if (!st) return fail(st.error());
  st->bind(1, folder_id).bind_ids(2, ids);
  return st->all([](db::Row& r) { return r.i64(0); });
}

Result<std::int64_t> store::newest_saved_message(const Store& store) {
  auto conn = store.reading_db();
  return conn->scalar<std::int64_t>("SELECT COALESCE(MAX(id), 0) FROM messages");
}

Result<std::int64_t> store::apply_flags(const Store& store, std::int64_t folder_id, std::span<const RemoteFlags> flags,
                                        bool skip_seen) {
  return store::apply_flags_at(store, folder_id, flags, skip_seen, std::chrono::steady_clock::now());
}

Result<std::int64_t> store::apply_flags_at(const Store& store, std::int64_t folder_id,
                                           std::span<const RemoteFlags> flags, bool skip_seen,
                                           std::chrono::steady_clock::time_point now) {
  auto conn = store.db();
  // Read the held set while holding the writer, so no set_seen_held can slip in between.
  std::set<std::uint32_t> held;
  {
    Store::HeldSeen& map = store.held_seen();
    std::lock_guard lock(map.mutex);
    std::erase_if(map.changes, [&](const auto& entry) {
      return !still_held(entry.second.first, entry.second.second, now);
    });
    for (const auto& [key, value] : map.changes)
      if (key.first == folder_id) held.insert(key.second);
  }
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  static constexpr std::string_view kBoth =
      "UPDATE messages SET seen = ?3, flagged = ?4 WHERE folder_id = ?1 AND uid = ?2 AND (seen != ?3 OR flagged != ?4)";
  static constexpr std::string_view kFlaggedOnly =
      "UPDATE messages SET flagged = ?3 WHERE folder_id = ?1 AND uid = ?2 AND flagged != ?3";
  std::int64_t changed = 0;
  for (const RemoteFlags& f : flags) {
    const bool seen_left_alone = skip_seen || held.contains(f.uid);
    auto done = seen_left_alone ? conn->execute(kFlaggedOnly, folder_id, f.uid, f.flagged)
                                : conn->execute(kBoth, folder_id, f.uid, f.seen, f.flagged);
    if (!done) return fail(done.error());
    changed += *done;
  }
  if (auto done = tx->commit(); !done) return fail(done.error());
  return changed;
}

Result<std::int64_t> store::reconcile(const Store& store, std::int64_t folder_id, std::uint32_t low, std::uint32_t high,
                                      std::span<const RemoteFlags> flags, bool flagged_only) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  std::set<std::uint32_t> listed;
  for (const RemoteFlags& f : flags) {
    listed.insert(f.uid);
    auto done = flagged_only
                    ? conn->execute("UPDATE messages SET flagged = ?3 WHERE folder_id = ?1 AND uid = ?2", folder_id,
                                    f.uid, f.flagged)
                    : conn->execute("UPDATE messages SET seen = ?3, flagged = ?4 WHERE folder_id = ?1 AND uid = ?2",
                                    folder_id, f.uid, f.seen, f.flagged);
    if (!done) return fail(done.error());
  }
  auto st = conn->prepare("SELECT uid FROM messages WHERE folder_id = ?1 AND uid BETWEEN ?2 AND ?3");
  if (!st) return fail(st.error());
  st->bind(1, folder_id).bind(2, low).bind(3, high);
  auto stored = st->all([](db::Row& r) { return r.u32(0); });
  if (!stored) return fail(stored.error());
  std::int64_t deleted = 0;
  for (std::uint32_t uid : *stored) {
    if (listed.contains(uid)) continue;
    auto done = conn->execute("DELETE FROM messages WHERE folder_id = ?1 AND uid = ?2", folder_id, uid);
    if (!done) return fail(done.error());
    deleted += *done;
  }
  if (auto done = tx->commit(); !done) return fail(done.error());
  return deleted;
}

Result<std::int64_t> store::remove_gone(const Store& store, std::int64_t folder_id,
                                        const std::set<std::uint32_t>& server_uids, std::uint32_t limit) {
  auto stored = store::local_uids(store, folder_id);
  if (!stored) return fail(stored.error());
  std::vector<std::uint32_t> gone;
  for (std::uint32_t uid : *stored)
    if (uid <= limit && !server_uids.contains(uid)) gone.push_back(uid);
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  std::int64_t deleted = 0;
  for (std::uint32_t uid : gone) {
    auto done = conn->execute("DELETE FROM messages WHERE folder_id = ?1 AND uid = ?2", folder_id, uid);
    if (!done) return fail(done.error());
    deleted += *done;
  }
  if (auto done = tx->commit(); !done) return fail(done.error());
  return deleted;
}

Result<void> store::set_seen_held(const Store& store, std::span<const ThreadCopy> copies, bool seen) {
  return store::set_seen_held_at(store, copies, seen, std::chrono::steady_clock::now());
}

Result<void> store::set_seen_held_at(const Store& store, std::span<const ThreadCopy> copies, bool seen,
                                     std::chrono::steady_clock::time_point now) {
  auto conn = store.db();
  {
    Store::HeldSeen& map = store.held_seen();
    std::lock_guard lock(map.mutex);
    for (const ThreadCopy& c : copies) map.changes[{c.folder_id, c.uid}] = {now, false};
  }
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  for (const ThreadCopy& c : copies)
    if (auto done = conn->execute("UPDATE messages SET seen = ?2 WHERE id = ?1", c.id, seen); !done)
      return fail(done.error());
  return tx->commit();
}

void store::seen_heard(const Store& store, std::span<const std::pair<std::int64_t, std::uint32_t>> keys,
                       bool accepted) {
  store::seen_heard_at(store, keys, accepted, std::chrono::steady_clock::now());
}

void store::seen_heard_at(const Store& store, std::span<const std::pair<std::int64_t, std::uint32_t>> keys,
                          bool accepted, std::chrono::steady_clock::time_point now) {
  Store::HeldSeen& map = store.held_seen();
  std::lock_guard lock(map.mutex);
  for (const auto& key : keys) {
    if (accepted)
      map.changes[key] = {now, true};
    else
      map.changes.erase(key);
  }
}

}  // namespace velmio
