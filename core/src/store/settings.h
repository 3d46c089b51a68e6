// Settings rows (named text values, meaningless to the store) and the sender-picture cache.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/store.h"
#include "store/settings_internal.h"

namespace velmio::store {

// The value stored under the key (reader); none when the key is absent.
[[nodiscard]] Result<std::optional<std::string>> setting(const Store& store, std::string_view key);
// The effective value of an app setting, read through the settings table (settings/settings.h):
// the stored value when the table allows it, else the default; a key outside the table gives its
// stored text, or "" when none.
[[nodiscard]] Result<std::string> effective_setting(const Store& store, std::string_view key);
// The oldest date of mail kept (Unix seconds) from "keep_mail"; 0 means no limit.
[[nodiscard]] Result<std::int64_t> keep_since(const Store& store);
[[nodiscard]] Result<std::string> alert_tone(const Store& store);
// Stores the value under the key, replacing any earlier one (writer).
[[nodiscard]] Result<void> set_setting(const Store& store, std::string_view key, std::string_view value);
// Stores every (key, value) pair in one transaction: all of them or, on a failure, none (writer).
[[nodiscard]] Result<void> set_settings(const Store& store,
                                        std::span<const std::pair<std::string_view, std::string_view>> rows);
// Removes the key's row; an absent key is no error (writer).
[[nodiscard]] Result<void> delete_setting(const Store& store, std::string_view key);
// Every row, ordered by key in byte order (reader).
[[nodiscard]] Result<std::map<std::string, std::string>> all_settings(const Store& store);
// The senders allowed to show remote images: the key after "images:" of every such row, in key order.
[[nodiscard]] Result<std::vector<std::string>> image_senders(const Store& store);
// Allows (row "images:<address>" = "on") or stops remote images for a sender; the address is
// trimmed and its letters A-Z lowered. Stopping a sender never allowed succeeds.
[[nodiscard]] Result<void> set_image_sender(const Store& store, std::string_view address, bool on);
// A cached sender picture: none when never looked up; (none, time) when the lookup found nothing.
[[nodiscard]] Result<std::optional<std::pair<std::optional<std::string>, std::int64_t>>> avatar(const Store& store,
                                                                                                std::string_view key);
// Stores a lookup's outcome with fetched_at = now (the database's clock).
[[nodiscard]] Result<void> save_avatar(const Store& store, std::string_view key,
                                       const std::optional<std::string>& data);
[[nodiscard]] Result<void> clear_avatars(const Store& store);

}  // namespace velmio::store
