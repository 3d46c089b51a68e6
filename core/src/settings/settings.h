// The app settings table: every user preference is one text value under a fixed key, with a
// default and the only values it may hold, and a mark for those that follow the user to other
// devices. Values live in the store's settings rows; a stored value outside the allowed list
// reads as the default.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace velmio {

struct SettingDef {
  std::string_view key;
  std::string_view default_value;
  std::span<const std::string_view> allowed;  // never empty; holds default_value
  bool follows = false;                       // travels with the vault to the user's other devices
};

namespace settings {
// The table, in its fixed order (73 entries).
std::span<const SettingDef> all();
// The entry of a key (exact, case-sensitive), or none.
const SettingDef* def(std::string_view key);
// Whether the value is one of the entry's allowed values (exact comparison).
bool allows(const SettingDef& def, std::string_view value);
}  // namespace settings

}  // namespace velmio
