/*
 * Passes the sync command on; the vault:: qualifier keeps it from calling itself.
 */
#include "vault/commands.h"

namespace velmio::vault {

Result<VaultSynced> cmd::vault_sync(const Services& s) { return vault::vault_sync(s); }

}  // namespace velmio::vault
