// The engine's side of the app settings: the "set_setting" command with its guard and side
// effects, remote-image senders, and the note that something following the user changed. The
// effective values themselves are the store's (store/settings.h). Any thread.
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

// Every app setting's key and effective value (command "app_settings").
[[nodiscard]] Result<std::map<std::string, std::string>> app_settings(const Store& store);
// Command "set_setting": checks, the menu-bar/Dock guard, stores, side effects, change note.
[[nodiscard]] Result<void> set_app_setting(const Store& store, std::string_view key, std::string_view value);
// Command "set_sender_images": stores the choice and notes the change.
[[nodiscard]] Result<void> set_sender_images(const Store& store, std::string_view address, bool allowed);
// Notes a change of something that follows the user, then pushes to the vault (whose outcome
// is ignored).
[[nodiscard]] Result<void> settings_changed(const Store& store);
// Publishes copies that travel as settings rows named `prefix` + a key: rows under the prefix
// that `rows` no longer holds are deleted, new and changed ones written, then the change noted.
[[nodiscard]] Result<void> publish_copies(const Store& store, std::string_view prefix,
                                          const std::map<std::string, std::string>& rows);

}  // namespace velmio::engine
