// The two steps that write what a body yields, run on a connection (and inside a
// transaction) that the caller holds: the body save and the back-fills of older bodies.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "base/error.h"
#include "model/derived.h"
#include "store/db.h"
#include "store/bodies.h"
#include "store/write_sql.h"

namespace velmio::store {

// Replaces the message's facts: deletes them all, then inserts one row per fact given. The first
// failed insert is returned (the caller rolls back).
[[nodiscard]] Result<void> save_facts(db::Connection& conn, std::int64_t message_id,
                                      std::span<const facts::Fact> facts);
// Stores an unsubscribe link found in a body as the message's way out, only when there is a link,
// the message has none yet and passed authentication ("pass"). A link from a body is never
// one-click.
[[nodiscard]] Result<void> note_way_out(db::Connection& conn, std::int64_t message_id,
                                        const std::optional<std::string>& link);

Body row_to_body(db::Row& r);  // (text, html, attachments_json, pgp_json) by position

}  // namespace velmio::store
