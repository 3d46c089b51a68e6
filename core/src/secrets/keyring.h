// The raw keyring calls under KeychainStore: one Secret Service item per (service, account,
// folder), holding bytes. Kept apart so the store's rules read without the D-Bus plumbing, and so
// tests can plant items of any shape.
//
// The folder is the identity of the data folder an item belongs to (the attribute "folder"); an
// empty folder names an item without that attribute, as items were written before each data
// folder had secrets of its own. Items are matched exactly: a folder's item is never taken for
// another folder's, nor for one without a folder, and the other way round.
//
// Every call blocks while the Secret Service answers. Failures are CoreError::Secret carrying
// "Couldn't access platform secure storage: ..." when no keyring can be reached or it is locked,
// else "Platform secure storage failure: ...", each followed by the keyring's own message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmio::secrets::keyring {

// The item's bytes, or none when no such item exists (never an error).
[[nodiscard]] Result<std::optional<std::string>> read(std::string_view service, std::string_view account,
                                                      std::string_view folder = {});
// Creates the item in the default collection, or replaces the bytes of the existing one.
[[nodiscard]] Result<void> write(std::string_view service, std::string_view account, std::string_view data,
                                 std::string_view folder = {});
// Deletes the item; an item that does not exist counts as success.
[[nodiscard]] Result<void> erase(std::string_view service, std::string_view account, std::string_view folder = {});

}  // namespace velmio::secrets::keyring
