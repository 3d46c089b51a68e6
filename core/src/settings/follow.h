// The settings that follow the user to their other devices: which settings rows travel, their
// fingerprints and the change times carried with a set. The engine's three operations over these
// sets (offer, merge, apply) are in vault/follow.h.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace velmio {

// Key -> value, in byte order of the keys. Besides the followable rows a set carries
// "secret:ai_key" (the language-model API key, which is never a row) and "shared:key_times".
using SettingsSet = std::map<std::string, std::string>;

namespace settings {

// The entry of a set that carries the change times: a compact JSON object key -> Unix seconds.
inline constexpr std::string_view kKeyTimes = "shared:key_times";
// The API key inside a set; locally it is the secret kAiKeySecret.
inline constexpr std::string_view kAiKeyEntry = "secret:ai_key";
inline constexpr std::string_view kAiKeySecret = "ai-key";
// Local rows: when the followed settings last changed, and the fingerprints last offered or
// applied (only digests, never the values).
inline constexpr std::string_view kChangedAt = "settings_changed_at";
inline constexpr std::string_view kSnapshot = "local:settings_snapshot";

// Whether a settings row travels with the user: the per-item prefixes ("images:", "block:",
// "safe:", "sort:", "mark:", "person:", "rule:", "screen_ok:", "template:", "unsub:"), the keys
// "shared:key_times", "filter:words" and "ai_picks", and the app settings marked as following.
bool follows_you(std::string_view key);

// The same keys, each value replaced by the SHA-256 of its bytes in 64 lower-case hex digits.
std::map<std::string, std::string> fingerprints(const SettingsSet& set);

// The change times carried in the set's "shared:key_times"; empty when it is absent or not a JSON
// object whose every member is a whole number that fits 64 bits.
std::map<std::string, std::int64_t> key_times(const SettingsSet& set);

}  // namespace settings
}  // namespace velmio
