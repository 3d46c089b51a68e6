// The connection form of store/priority.h's AI verdict, for the store's own files that write it
// inside their own transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/db.h"

namespace velmio::store {

// store::save_ai_priority on the caller's connection (priority.cpp).
[[nodiscard]] Result<void> save_ai_priority(db::Connection& conn, std::int64_t message_id,
                                            const std::optional<std::string>& group, std::string_view line,
                                            std::optional<std::int64_t> due);

}  // namespace velmio::store
