// The service account on this device and the encrypted vault of accounts and settings.
#pragma once

#include "base/error.h"
#include "model/model.h"

namespace velmio::vault {

// Merges accounts and settings with the vault. Until the service account exists on this
// device it changes nothing and answers {"changed": false}. Any thread.
[[nodiscard]] Result<Json> vault_sync();

}  // namespace velmio::vault
