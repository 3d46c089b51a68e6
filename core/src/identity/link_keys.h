// The linking key pair a sign-in makes: its commitment goes to the account server with the
// sign-in, the pair stays in the secret store ("link-keys") until this computer is linked or
// makes the vault.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmio {
class SecretStore;
}  // namespace velmio

namespace velmio::identity {

inline constexpr std::string_view kLinkKeysSecret = "link-keys";

// Three key texts (64 lower-case hex characters each). The stored form is the compact JSON
// object {"secret", "public", "salt"} in that order.
struct LinkKeys {
  std::string secret;
  std::string public_key;
  std::string salt;

  // A new X25519 pair and a salt of 32 random bytes.
  static LinkKeys make();
  // The commitment over the public key and the salt (64 hex characters).
  std::string commitment() const;
  // The stored form.
  std::string stored_form() const;

  bool operator==(const LinkKeys&) const = default;
  // Never the secret key.
  friend std::ostream& operator<<(std::ostream& os, const LinkKeys& k) {
    return os << "LinkKeys(public=" << k.public_key << ", secret=***, salt=" << k.salt << ")";
  }
};

// This computer's linking keys from the secret store. Absent: CoreError::Cloud "signed_out"
// "Please sign in again."; a text that is not the three-member object: CoreError::Secret "Saved
// keys are damaged."; a keyring failure as it is.
[[nodiscard]] Result<LinkKeys> link_keys(SecretStore& secrets);

}  // namespace velmio::identity
