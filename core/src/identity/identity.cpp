/*
 * Turns clock times into whole Unix seconds, reads the session token from the secret store, and
 * tells from the stored identity row whether this computer is ready.
 */
#include "identity/identity.h"

#include "cloud/cloud.h"
#include "secrets/secrets.h"
#include "store/accounts.h"

namespace velmio::identity {

std::int64_t unix_seconds(std::chrono::system_clock::time_point at) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(at.time_since_epoch()).count();
  // Times before 1970 become 0, and fractions are cut: -5 s gives 0, 1.9 s gives 1.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::int64_t unix_now() { return unix_seconds(std::chrono::system_clock::now()); }

std::string_view password_auth() { return "password"; }

Result<SecretText> token(SecretStore& secrets) {
  auto stored = secrets.get(kSessionSecret);
  if (!stored) return fail(stored.error());
  if (!*stored) return fail(cloud::signed_out());
  return SecretText(std::move(**stored));
}

Result<bool> is_ready(const Store& store, const CloudClient* account_server) {
  // Answered before the store is read, so no store error can come back here.
  if (account_server == nullptr) return false;
  auto row = store::identity(store);
  if (!row) return fail(row.error());
  return row->has_value() && (*row)->state == kReady;
}

}  // namespace velmio::identity
