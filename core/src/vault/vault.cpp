// The service account on this device and the encrypted vault of accounts and settings.
#include "vault/vault.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "settings/follow.h"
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

}  // namespace velmio::vault
