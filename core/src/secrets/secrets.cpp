#include "secrets/secrets.h"

#include <nlohmann/json.hpp>

#include "secrets/keyring.h"

namespace velmio {
namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += len;
  }
  return true;
}

CoreError damaged() { return CoreError::secret("Saved secrets are damaged."); }
CoreError not_utf8() { return CoreError::secret("Data is not UTF-8 encoded"); }

}  // namespace

std::string secrets::account_secret(std::int64_t account_id) { return "account-" + std::to_string(account_id); }

Result<void> KeychainStore::load() {
  if (cache_) return {};
  auto data = secrets::keyring::read(service_, secrets::kAccount);
  if (!data) return fail(data.error());
  if (!*data) {
    cache_.emplace();
    return {};
  }
  if (!valid_utf8(**data)) return fail(not_utf8());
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
  if (auto loaded = load(); !loaded) return loaded;
  Map next = *cache_;
  next.insert_or_assign(std::string(name), std::string(value));
  if (auto saved = save(next); !saved) return saved;
  cache_ = std::move(next);
  return {};
}

Result<std::optional<std::string>> KeychainStore::get(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto loaded = load(); !loaded) return fail(loaded.error());
  if (auto it = cache_->find(name); it != cache_->end()) return std::optional<std::string>(it->second);
  // The map's own item has the account "secrets": it is not an older single-secret item, and
  // moving it into itself would end with the map deleted.
  if (name == secrets::kAccount) return std::optional<std::string>();
  auto older = secrets::keyring::read(service_, name);
  if (!older) return fail(older.error());
  if (!*older) return std::optional<std::string>();
  if (!valid_utf8(**older)) return fail(not_utf8());
  Map next = *cache_;
  next.insert_or_assign(std::string(name), **older);
  if (auto saved = save(next); !saved) return fail(saved.error());
  cache_ = std::move(next);
  (void)secrets::keyring::erase(service_, name);  // moved already; a leftover is only clutter
  return std::move(*older);
}

Result<void> KeychainStore::remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  if (auto loaded = load(); !loaded) return loaded;
  Map next = *cache_;
  if (auto it = next.find(name); it != next.end()) next.erase(it);
  if (auto saved = save(next); !saved) return saved;
  cache_ = std::move(next);
  if (name == secrets::kAccount) return {};  // never the map's own item (see get)
  return secrets::keyring::erase(service_, name);
}

}  // namespace velmio
