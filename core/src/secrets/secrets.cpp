#include "secrets/secrets.h"

#include <glib.h>

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "secrets/keyring.h"
#include "base/file_lock.h"
#include "base/utf8.h"

namespace velmio {
namespace {

CoreError damaged() { return CoreError::secret("Saved secrets are damaged."); }
CoreError not_utf8() { return CoreError::secret("Data is not UTF-8 encoded"); }

}  // namespace

// Other programs of this user (the command-line tool beside the app, a second window's process)
// write the same keyring item. Each write reads the item afresh and writes it back while holding
// an exclusive lock on a file in the user's runtime folder, one per keyring service, so no
// program writes back a map that misses another's change. When that file cannot be made the
// write still happens, as it did before there was a lock.
class KeychainStore::Turn {
 public:
  explicit Turn(std::string_view service) {
    std::filesystem::path dir(g_get_user_runtime_dir());
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    std::string name(service);
    for (char& c : name)
      if (c == '/') c = '_';
    if (auto taken = FileLock::wait(dir / (name + ".secrets.lock"))) lock_.emplace(std::move(*taken));
  }

 private:
  std::optional<FileLock> lock_;  // none when the lock file could not be made
};

std::string secrets::account_secret(std::int64_t account_id) { return "account-" + std::to_string(account_id); }

namespace {

using SecretMap = std::map<std::string, std::string, std::less<>>;

// The map an item holds; none for no item.
Result<std::optional<SecretMap>> parse_map(const std::optional<std::string>& data) {
  if (!data) return std::optional<SecretMap>();
  if (!utf8::is_valid(*data)) return fail(not_utf8());
  auto json = nlohmann::json::parse(*data, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail(damaged());
  SecretMap map;
  for (const auto& [name, value] : json.items()) {
    if (!value.is_string()) return fail(damaged());
    map.emplace(name, value.get<std::string>());
  }
  return std::optional<SecretMap>(std::move(map));
}

}  // namespace

Result<void> KeychainStore::load() {
  if (cache_) return {};
  Turn turn(service_);
  return reload();
}

Result<void> KeychainStore::reload() {
  cache_.reset();
  auto data = secrets::keyring::read(service_, secrets::kAccount, folder_);
  if (!data) return fail(data.error());
  auto map = parse_map(*data);
  if (!map) return fail(map.error());
  Map own = map->value_or(Map());
  if (!folder_.empty() && adopts_) {
    if (auto adopted = adopt_unscoped(own); !adopted) return adopted;
  }
  cache_ = std::move(own);
  return {};
}

// Written first, removed after: a failure between the two leaves both items, and the next opening
// merges again to the same map. A map of no folder that can't be read is left where it is (for
// the user to repair) and not merged.
Result<void> KeychainStore::adopt_unscoped(Map& map) {
  auto data = secrets::keyring::read(service_, secrets::kAccount);
  if (!data) return fail(data.error());
  if (!*data) return {};
  auto older = parse_map(*data);
  if (!older || !*older) return {};
  Map merged = map;
  for (auto& [name, value] : **older) merged.try_emplace(name, std::move(value));
  if (merged != map) {
    if (auto saved = save(merged); !saved) return saved;
  }
  map = std::move(merged);
  (void)secrets::keyring::erase(service_, secrets::kAccount);  // adopted already; a leftover merges again
  return {};
}

Result<void> KeychainStore::save(const Map& map) const {
  if (map.empty()) return secrets::keyring::erase(service_, secrets::kAccount, folder_);
  std::string text;
  try {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, value] : map) object[name] = value;
    // Compact, names in ascending byte order (the object's own ordering); text that is not UTF-8
    // cannot be written as JSON and makes dump() throw.
    text = object.dump();
  } catch (const nlohmann::json::exception&) {
    return fail(CoreError::secret("Secrets could not be saved."));
  }
  return secrets::keyring::write(service_, secrets::kAccount, text, folder_);
}

Result<void> KeychainStore::set(std::string_view name, std::string_view value) {
  std::lock_guard lock(mutex_);
  Turn turn(service_);
  if (auto loaded = reload(); !loaded) return loaded;
  return put(name, value);
}

Result<void> KeychainStore::put(std::string_view name, std::string_view value) {
  Map next = *cache_;
  next.insert_or_assign(std::string(name), std::string(value));
  if (auto saved = save(next); !saved) return saved;
  cache_ = std::move(next);
  return {};
}

// The cache may predate another program's write, so the item is read afresh under the lock file,
// and the name is added to that same map before the lock is let go: no program can store the
// name between the look and the write. An item of the older layout under the name counts as
// present.
Result<bool> KeychainStore::set_if_absent(std::string_view name, std::string_view value) {
  std::lock_guard lock(mutex_);
  Turn turn(service_);
  if (auto loaded = reload(); !loaded) return fail(loaded.error());
  if (cache_->contains(name)) return false;
  if (name != secrets::kAccount && owns_older_items()) {
    auto older = secrets::keyring::read(service_, name);
    if (!older) return fail(older.error());
    if (*older) return false;
  }
  if (auto stored = put(name, value); !stored) return fail(stored.error());
  return true;
}

Result<std::optional<std::string>> KeychainStore::get(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto loaded = load(); !loaded) return fail(loaded.error());
  if (auto it = cache_->find(name); it != cache_->end()) return std::optional<std::string>(it->second);
  // A miss is asked of the item again: another program may have stored the name since.
  Turn turn(service_);
  if (auto loaded = reload(); !loaded) return fail(loaded.error());
  if (auto it = cache_->find(name); it != cache_->end()) return std::optional<std::string>(it->second);
  // The map's own item has the account "secrets": it is not an older single-secret item, and
  // moving it into itself would end with the map deleted.
  if (name == secrets::kAccount || !owns_older_items()) return std::optional<std::string>();
  auto older = secrets::keyring::read(service_, name);
  if (!older) return fail(older.error());
  if (!*older) return std::optional<std::string>();
  if (!utf8::is_valid(**older)) return fail(not_utf8());
  Map next = *cache_;
  next.insert_or_assign(std::string(name), **older);
  if (auto saved = save(next); !saved) return fail(saved.error());
  cache_ = std::move(next);
  (void)secrets::keyring::erase(service_, name);  // moved already; a leftover is only clutter
  return std::move(*older);
}

Result<void> KeychainStore::remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  Turn turn(service_);
  if (auto loaded = reload(); !loaded) return loaded;
  Map next = *cache_;
  if (auto it = next.find(name); it != next.end()) next.erase(it);
  if (auto saved = save(next); !saved) return saved;
  cache_ = std::move(next);
  // Never the map's own item (see get), and never an older item another folder may own.
  if (name == secrets::kAccount || !owns_older_items()) return {};
  return secrets::keyring::erase(service_, name);
}

}  // namespace velmio
