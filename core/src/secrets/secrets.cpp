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

Result<void> KeychainStore::reload() {
  cache_.reset();
  return load();
}

std::string secrets::account_secret(std::int64_t account_id) { return "account-" + std::to_string(account_id); }

Result<void> KeychainStore::load() {
  if (cache_) return {};
  auto data = secrets::keyring::read(service_, secrets::kAccount);
  if (!data) return fail(data.error());
  if (!*data) {
    cache_.emplace();
    return {};
  }
  if (!utf8::is_valid(**data)) return fail(not_utf8());
  auto json = nlohmann::json::parse(**data, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return fail(damaged());
  Map map;
  for (const auto& [name, value] : json.items()) {
    if (!value.is_string()) return fail(damaged());
    map.emplace(name, value.get<std::string>());
  }
  cache_ = std::move(map);
  return {};
}

Result<void> KeychainStore::save(const Map& map) const {
  if (map.empty()) return secrets::keyring::erase(service_, secrets::kAccount);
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
  return secrets::keyring::write(service_, secrets::kAccount, text);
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
  if (name != secrets::kAccount) {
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
  if (name == secrets::kAccount) return std::optional<std::string>();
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
  if (name == secrets::kAccount) return {};  // never the map's own item (see get)
  return secrets::keyring::erase(service_, name);
}

}  // namespace velmio
