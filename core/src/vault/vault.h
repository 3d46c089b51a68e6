// The service account on this device and the encrypted vault of accounts and settings, and the
// note that something following the user changed, which pushes it to the vault.
#pragma once

#include "base/error.h"
#include "model/model.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::vault {

// Merges accounts and settings with the vault. Until the service account exists on this
// device it changes nothing and answers {"changed": false}. Any thread.
[[nodiscard]] Result<Json> vault_sync();

// Notes a change of something that follows the user ("settings_changed_at" = now), then pushes to
// the vault, whose outcome is ignored: the change travels with the next push that works. A store
// failure writing the note is returned. Any thread.
[[nodiscard]] Result<void> settings_changed(const Store& store);

}  // namespace velmio::vault
