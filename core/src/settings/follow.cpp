// Which settings rows follow the user, their fingerprints, and the change times a set carries.
#include "settings/follow.h"

#include <array>
#include <cassert>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "base/hex.h"
#include "settings/settings.h"

namespace velmio {
namespace {

using namespace std::string_view_literals;
using Json = nlohmann::json;

// Per-item rows of the features whose records follow the user.
constexpr std::array kFollowedPrefixes{"images:"sv, "block:"sv, "safe:"sv,      "sort:"sv,     "mark:"sv,
                                       "person:"sv, "rule:"sv,  "screen_ok:"sv, "template:"sv, "unsub:"sv};
constexpr std::array kFollowedKeys{"shared:key_times"sv, "filter:words"sv, "ai_picks"sv};

std::string hex_sha256(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // SHA-256 over memory cannot fail short of the library being unusable.
  [[maybe_unused]] const int ok = EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  assert(ok == 1 && size == 32 && "SHA-256 is available");
  return hex::encode(std::span(digest.data(), size));
}

const std::string* find(const SettingsSet& set, std::string_view key) {
  auto it = set.find(std::string(key));
  return it == set.end() ? nullptr : &it->second;
}

}  // namespace

namespace settings {

bool follows_you(std::string_view key) {
  for (std::string_view prefix : kFollowedPrefixes) {
    if (key.starts_with(prefix)) return true;
  }
  for (std::string_view exact : kFollowedKeys) {
    if (key == exact) return true;
  }
  const SettingDef* d = def(key);
  return d != nullptr && d->follows;
}

std::map<std::string, std::string> fingerprints(const SettingsSet& set) {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : set) out.emplace_hint(out.end(), key, hex_sha256(value));
  return out;
}

std::map<std::string, std::int64_t> key_times(const SettingsSet& set) {
  std::map<std::string, std::int64_t> out;
  const std::string* text = find(set, kKeyTimes);
  if (text == nullptr) return out;
  const Json j = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return out;
  for (const auto& [key, value] : j.items()) {
    if (!value.is_number_integer()) return {};
    if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return {};
    out.emplace(key, value.get<std::int64_t>());
  }
  return out;
}

}  // namespace settings
}  // namespace velmio
