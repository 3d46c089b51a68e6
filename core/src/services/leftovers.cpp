#include "services/leftovers.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "base/secret_text.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "store/ai_summaries.h"
#include "store/drafts.h"

namespace velmio {

Result<void> forget_account_leftovers(const Services& s, std::int64_t account_id) {
  auto drafts = store::draft_ids_for_account(s.store, account_id);
  if (!drafts) return fail(drafts.error());
  for (std::int64_t draft_id : *drafts) {
    std::error_code ignored;  // a folder that can't go stays behind; the account still goes
    std::filesystem::remove_all(draft_dir(s.host.data_dir, draft_id), ignored);
  }

  // Before the secrets go: a token renewal in flight may then no longer write its refresh token
  // back. Never waits: a renewal in flight holds the cache, and its entry can't serve a later
  // account that reuses the id.
  s.sign_in.drop_token_if_free(account_id);
  if (auto gone = s.secrets.remove(secrets::account_secret(account_id)); !gone) return fail(gone.error());
  // Only an existing key costs a second write of the secret store.
  const std::string pgp_name = "pgp_secret:" + std::to_string(account_id);
  auto pgp_key = s.secrets.get(pgp_name);
  if (!pgp_key) return fail(pgp_key.error());
  if (*pgp_key) {
    const WipeOnExit wipe(**pgp_key);
    if (auto gone = s.secrets.remove(pgp_name); !gone) return fail(gone.error());
  }
  return store::forget_summaries(s.store, account_id);
}

}  // namespace velmio
