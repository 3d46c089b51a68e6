// The cached AI summaries of conversations.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "store/store.h"

namespace velmio::store {

// Deletes the account's cached AI summaries (keys "<account id>:<thread>"); Db on failure.
[[nodiscard]] Result<void> forget_summaries(const Store& store, std::int64_t account_id);

}  // namespace velmio::store
