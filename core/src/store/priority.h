// The "needs you" priority of inbox conversations.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "store/store.h"

namespace velmio::store {

// Conversations of the inbox that need the user (only those with unread mail when asked).
[[nodiscard]] Result<std::int64_t> needs_you_count(const Store& store, std::int64_t folder_id, bool unread_only);

}  // namespace velmio::store
