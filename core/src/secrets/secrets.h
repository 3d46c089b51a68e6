// The secret store: every secret the program keeps (mail passwords and tokens, the database key,
// the AI key, service-account keys) lives here and never in the database.
//
// SecretStore is the interface the store opener and the engine hold; KeychainStore keeps all
// secrets in one item of the system keyring (Secret Service) as a JSON map of name to text.
// All operations block while the keyring answers and may be called from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmio {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Stores or replaces one secret. Fails with CoreError::Secret when the keyring refuses.
  [[nodiscard]] virtual Result<void> set(std::string_view name, std::string_view value) = 0;
  // The secret's text, or none when nothing is stored under that name (never an error).
  [[nodiscard]] virtual Result<std::optional<std::string>> get(std::string_view name) = 0;
  // Stores the secret only when nothing is stored under that name, deciding on what is stored at
  // that moment (never on an earlier read): true when it stored, false when a secret was there.
  // Check and write are one step, also against other programs sharing the store. Fails with
  // CoreError::Secret when the keyring refuses.
  [[nodiscard]] virtual Result<bool> set_if_absent(std::string_view name, std::string_view value) = 0;
  // Removes one secret; removing a name that does not exist succeeds.
  [[nodiscard]] virtual Result<void> remove(std::string_view name) = 0;
};

// All secrets of one data folder in one keyring item (service = the name given, account
// "secrets", folder = the data folder's identity) whose data is the compact JSON object of name ->
// text, names in ascending byte order. The item exists only while at least one secret is stored.
// Each data folder has its own item, so a command in one folder never reads, replaces or removes
// another folder's secrets.
//
// Items written before folders had their own carry no folder. The store of the folder that used
// them (the default data folder; `adopts_unscoped`) takes them over: the map item of no folder is
// merged into the folder's own item (the folder's entries win, none is dropped) and removed once
// the merged map is written, and an item of the older layout (one item per secret, account = the
// secret's name) is moved into the map when first read and removed by `remove`. Stores of other
// folders never look at items without a folder. A store made without a folder (`KeychainStore
// (service)`) keeps the items of no folder, adopting the older layout as before.
//
// One mutex is held for each whole operation, keyring calls included, so operations from any
// threads apply one at a time. Other programs of the user share the item: every write (and every
// lookup the cache misses) reads the item afresh under a lock file that those programs take too,
// so a write changes one entry of the current map and never writes back a stale one. A cached
// hit is answered without asking the keyring; the cache changes only after a read or a write
// succeeded. An item that cannot be read as a JSON
// object of texts fails every operation ("Saved secrets are damaged.") and is never overwritten.
// When no Secret Service can be reached every operation fails; nothing is ever written elsewhere.
class KeychainStore final : public SecretStore {
 public:
  // Touches no keyring; cannot fail. The items of no folder.
  explicit KeychainStore(std::string service) : service_(std::move(service)) {}
  // The items of the data folder whose identity is `folder` (not empty).
  KeychainStore(std::string service, std::string folder, bool adopts_unscoped)
      : service_(std::move(service)), folder_(std::move(folder)), adopts_(adopts_unscoped) {}

  [[nodiscard]] Result<void> set(std::string_view name, std::string_view value) override;
  [[nodiscard]] Result<std::optional<std::string>> get(std::string_view name) override;
  [[nodiscard]] Result<bool> set_if_absent(std::string_view name, std::string_view value) override;
  [[nodiscard]] Result<void> remove(std::string_view name) override;

 private:
  using Map = std::map<std::string, std::string, std::less<>>;
  class Turn;
  [[nodiscard]] Result<void> load();    // mutex held: reads the item (under the lock file) unless cached
  [[nodiscard]] Result<void> reload();  // mutex and lock file held: reads the item even when cached
  [[nodiscard]] Result<void> save(const Map& map) const;
  // Mutex and lock file held, cache fresh: writes the map with the name set, then caches it.
  [[nodiscard]] Result<void> put(std::string_view name, std::string_view value);
  // Mutex and lock file held, the folder's own map read: takes over the map item of no folder.
  [[nodiscard]] Result<void> adopt_unscoped(Map& map);
  // Whether items of the older layout (one per secret, no folder) are this store's.
  bool owns_older_items() const { return folder_.empty() || adopts_; }

  const std::string service_;
  const std::string folder_;  // empty: the items of no folder
  const bool adopts_ = false;
  std::mutex mutex_;
  std::optional<Map> cache_;
};

namespace secrets {
// The account attribute of the one item that holds every secret.
inline constexpr std::string_view kAccount = "secrets";

// "account-" followed by the account id in decimal: a mail account's password or refresh token.
std::string account_secret(std::int64_t account_id);
}  // namespace secrets

}  // namespace velmio
