// The secret store: every secret the program keeps (mail passwords and tokens, the database key,
// the AI key, service-account keys) lives here and never in the database.
//
// SecretStore is the interface the store opener and the engine hold; KeychainStore keeps all
// secrets in one item of the system keyring (Secret Service) as a JSON map of name to text.
// All operations block while the keyring answers and may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.h"

namespace velmio {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Stores or replaces one secret. Fails with CoreError::Secret when the keyring refuses.
  [[nodiscard]] virtual Result<void> set(std::string_view name, std::string_view value) = 0;
  // The secret's text, or none when nothing is stored under that name (never an error).
  [[nodiscard]] virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
  // Removes one secret; removing a name that does not exist succeeds.
  [[nodiscard]] virtual Result<void> remove(std::string_view name) = 0;
};

namespace secrets {
// "account-" followed by the account id in decimal: a mail account's password or refresh token.
std::string account_secret(std::int64_t account_id);
}  // namespace secrets

}  // namespace velmio
