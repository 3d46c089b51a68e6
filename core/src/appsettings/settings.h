// The app settings beyond their stored values: the "set_setting" command with its guard and side
// effects, remote-image senders, the user's own templates, and publishing copies that travel as
// settings rows. The effective values themselves are the store's (store/settings.h); the note that
// something following the user changed is the vault's (vault/vault.h). Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"
#include "vault/vault.h"

namespace velmio {
class Store;
struct Services;
}  // namespace velmio

namespace velmio::appsettings {

// Every app setting's key and effective value (command "app_settings").
[[nodiscard]] Result<std::map<std::string, std::string>> app_settings(const Store& store);
// Command "set_setting": checks, the menu-bar/Dock guard, stores, side effects, change note.
[[nodiscard]] Result<void> set_app_setting(const Services& s, std::string_view key, std::string_view value);
// Command "set_sender_images": stores the choice and notes the change.
[[nodiscard]] Result<void> set_sender_images(const Services& s, std::string_view address, bool allowed);
// Publishes copies that travel as settings rows (vault.h).
using vault::publish_copies;


// The user's own templates, one settings row each under "template:" + id, so they follow the user
// with the other settings.
//
// Every template as a JSON object: the stored one with "id" added, sorted by full Unicode
// lower-case name (stably, so equal names keep their ids' order). A stored value that is not a
// JSON object is left out. Store errors as they come.
[[nodiscard]] Result<Json> my_templates(const Store& store);
// Stores {"body", "name"} (name trimmed, body as given) under the given id, or a new one of 16
// hex digits, then notes the change; answers the id. Invalid "Give it a name first." or "Write
// what it should say first." before anything is written; store and change-note errors as they
// come (a failed note leaves the row written).
[[nodiscard]] Result<std::string> save_my_template(const Services& s, const std::optional<std::string>& id,
                                                   std::string_view name, std::string_view body);
// Deletes the template (a missing one is no error), then notes the change.
[[nodiscard]] Result<void> delete_my_template(const Services& s, std::string_view id);

}  // namespace velmio::appsettings
