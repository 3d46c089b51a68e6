// The stored answers of the conversation summaries and explanations: one row per key (the account
// id, ":", the conversation, ":", the language and the kind), with the newest message date the
// answer was made through. Every statement runs on the writer connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/store.h"

namespace velmio::store {

// The text stored under `key` when it was made through `through` or later; none when there is no
// such row (a row made through an older date is stale). Db on failure.
[[nodiscard]] Result<std::optional<std::string>> saved_summary(const Store& store, std::string_view key,
                                                               std::int64_t through);
// Stores `text` under `key`, replacing the key's earlier row. Db on failure.
[[nodiscard]] Result<void> save_summary(const Store& store, std::string_view key, std::int64_t through,
                                        std::string_view text);
// Deletes the account's stored answers (keys "<account id>:..."); Db on failure.
[[nodiscard]] Result<void> forget_summaries(const Store& store, std::int64_t account_id);

}  // namespace velmio::store
