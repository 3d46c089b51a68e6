// The vault's command.
#pragma once

#include "base/error.h"
#include "vault/sync.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::vault::cmd {

// "vault_sync" (no arguments): {"changed": true or false} (vault/sync.h).
Result<VaultSynced> vault_sync(const Services& s);

}  // namespace velmio::vault::cmd
