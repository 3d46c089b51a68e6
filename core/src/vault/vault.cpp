// The note that something following the user changed, and the copies that travel as settings rows.
#include "vault/vault.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "services/services.h"
#include "settings/follow.h"
#include "store/later.h"
#include "store/settings.h"
#include "store/threads.h"
#include "vault/sync.h"

namespace velmio::vault {

Result<void> settings_changed(const Services& s) {
  // Before 1970 counts as 0.
  const std::int64_t now = std::max<std::int64_t>(store::now_seconds(), 0);
  if (auto saved = store::set_setting(s.store, settings::kChangedAt, std::to_string(now)); !saved) {
    return fail(saved.error());
  }
  // The change is stored locally either way and travels with the next vault sync that works.
  (void)vault_sync(s);
  return {};
}

Result<void> publish_copies(const Services& s, std::string_view prefix, const std::map<std::string, std::string>& rows) {
  auto stored = store::all_settings(s.store);
  if (!stored) return fail(stored.error());
  for (const auto& [key, value] : *stored) {
    if (key.size() <= prefix.size() || !key.starts_with(prefix) || rows.contains(key)) continue;
    if (auto gone = store::delete_setting(s.store, key); !gone) return fail(gone.error());
  }
  for (const auto& [key, value] : rows) {
    const auto now = stored->find(key);
    if (now != stored->end() && now->second == value) continue;
    if (auto saved = store::set_setting(s.store, key, value); !saved) return fail(saved.error());
  }
  return settings_changed(s);
}

Result<void> marks_changed(const Services& s) {
  constexpr std::string_view kMarkPrefix = "mark:";
  auto copies = store::mark_copies(s.store);
  if (!copies) return fail(copies.error());
  std::map<std::string, std::string> rows;
  for (const MarkCopy& copy : *copies)
    rows.emplace(std::string(kMarkPrefix) + copy.inbox + ":" + copy.thread, copy.to_json_text());
  return publish_copies(s, kMarkPrefix, rows);
}

}  // namespace velmio::vault
