// The service account on this device and the encrypted vault of accounts and settings.
#include "vault/vault.h"

namespace velmio::vault {

Result<Json> vault_sync() {
  // No service account can be set up on this device yet, so there is never a vault to merge
  // with: nothing changes and no request is made.
  return Json{{"changed", false}};
}

}  // namespace velmio::vault
