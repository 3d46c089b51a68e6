// The engine's side of the app settings: effective values read through the settings table, the
// "set_setting" command with its guard and side effects, remote-image senders, and the note that
// something following the user changed. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::engine {

// The effective value of a setting: the stored value when the table allows it, else the
// default; a key outside the table gives its stored text, or "" when none.
[[nodiscard]] Result<std::string> setting(const Store& store, std::string_view key);
// The oldest date of mail kept (Unix seconds) from "keep_mail"; 0 means no limit.
[[nodiscard]] Result<std::int64_t> keep_since(const Store& store);
[[nodiscard]] Result<std::string> alert_tone(const Store& store);
// Every app setting's key and effective value (command "app_settings").
[[nodiscard]] Result<std::map<std::string, std::string>> app_settings(const Store& store);
// Command "set_setting": checks, the menu-bar/Dock guard, stores, side effects, change note.
[[nodiscard]] Result<void> set_app_setting(const Store& store, std::string_view key, std::string_view value);
// Command "set_sender_images": stores the choice and notes the change.
[[nodiscard]] Result<void> set_sender_images(const Store& store, std::string_view address, bool allowed);
// Notes a change of something that follows the user, then pushes to the vault (whose outcome
// is ignored).
[[nodiscard]] Result<void> settings_changed(const Store& store);

}  // namespace velmio::engine
