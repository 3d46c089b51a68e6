// The service account on this device and the encrypted vault of accounts and settings.
#include "vault/vault.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "settings/follow.h"
#include "store/later.h"
#include "store/settings.h"
#include "store/threads.h"

namespace velmio::vault {

Result<Json> vault_sync() {
  // No service account can be set up on this device yet, so there is never a vault to merge
  // with: nothing changes and no request is made.
  return Json{{"changed", false}};
}

Result<void> settings_changed(const Store& store) {
  // Before 1970 counts as 0.
  const std::int64_t now = std::max<std::int64_t>(store::now_seconds(), 0);
  if (auto saved = store::set_setting(store, settings::kChangedAt, std::to_string(now)); !saved) {
    return fail(saved.error());
  }
  // The change is stored locally either way and travels with the next vault sync that works.
  (void)vault_sync();
  return {};
}

Result<void> publish_copies(const Store& store, std::string_view prefix, const std::map<std::string, std::string>& rows) {
  auto stored = store::all_settings(store);
  if (!stored) return fail(stored.error());
  for (const auto& [key, value] : *stored) {
    if (key.size() <= prefix.size() || !key.starts_with(prefix) || rows.contains(key)) continue;
    if (auto gone = store::delete_setting(store, key); !gone) return fail(gone.error());
  }
  for (const auto& [key, value] : rows) {
    const auto now = stored->find(key);
    if (now != stored->end() && now->second == value) continue;
    if (auto saved = store::set_setting(store, key, value); !saved) return fail(saved.error());
  }
  return settings_changed(store);
}

Result<void> marks_changed(const Store& store) {
  constexpr std::string_view kMarkPrefix = "mark:";
  auto copies = store::mark_copies(store);
  if (!copies) return fail(copies.error());
  std::map<std::string, std::string> rows;
  for (const MarkCopy& copy : *copies)
    rows.emplace(std::string(kMarkPrefix) + copy.inbox + ":" + copy.thread, copy.to_json_text());
  return publish_copies(store, kMarkPrefix, rows);
}

}  // namespace velmio::vault
