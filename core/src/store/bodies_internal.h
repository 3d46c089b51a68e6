// The two steps that derive data from a saved body, run on a connection (and inside a
// transaction) that the caller holds: the body save and the back-fills of older bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "store/db.h"

namespace velmio::store {

// Replaces the message's facts: deletes them all, then, when the HTML contains "ld+json",
// inserts one row per fact found. The first failed insert is returned (the caller rolls back).
[[nodiscard]] Result<void> save_facts(db::Connection& conn, std::int64_t message_id,
                                      const std::optional<std::string>& html);
// Stores an unsubscribe link found in the HTML as the message's way out, only when the HTML says
// "unsubscribe", the message has none yet and passed authentication ("pass"). A link from a body
// is never one-click.
[[nodiscard]] Result<void> note_way_out(db::Connection& conn, std::int64_t message_id,
                                        const std::optional<std::string>& html);

}  // namespace velmio::store
