// Remembered devices: a linked computer that signs out may keep its device id and the vault key
// under a random pass, so that the same address signing in again here is let back without
// another device's approval. The list lives in the secret store ("kept-device"), one record per
// address; only the passes, inside the return proofs of a sign-in, ever leave the computer.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmio {
class SecretStore;
}  // namespace velmio

namespace velmio::identity {

inline constexpr std::string_view kKeptSecret = "kept-device";

// Stored as {"email", "device_id", "pass", "vault_key"} in that order.
struct KeptDevice {
  std::string email;  // trimmed and lower-cased at sign-out
  std::int64_t device_id = 0;
  std::string pass;       // 64 hex characters; the server keeps only its hash
  std::string vault_key;  // the vault key text

  bool operator==(const KeptDevice&) const = default;
  // Never the pass or the vault key.
  friend std::ostream& operator<<(std::ostream& os, const KeptDevice& d) {
    return os << "KeptDevice(email=" << d.email << ", device_id=" << d.device_id << ", pass=***, vault_key=***)";
  }
};

// The kept list. Absent, or a text that is not an array of complete records, is the empty list:
// the list only speeds up a return, and the next save overwrites what could not be read. A
// keyring failure is returned.
[[nodiscard]] Result<std::vector<KeptDevice>> kept_devices(SecretStore& secrets);
// Writes the list as one compact JSON array; an empty list deletes the secret.
[[nodiscard]] Result<void> save_kept(SecretStore& secrets, const std::vector<KeptDevice>& list);
// Drops every record whose e-mail is exactly `email` (byte for byte) and saves the rest.
[[nodiscard]] Result<void> forget_kept(SecretStore& secrets, std::string_view email);
// The array of {"device_id", "pass"} of every record, whatever its address, in list order.
[[nodiscard]] Result<nlohmann::json> return_proofs(SecretStore& secrets);

}  // namespace velmio::identity
