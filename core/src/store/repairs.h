// The one-time repairs of the conversation data.
#pragma once

#include "base/error.h"
#include "store/db.h"
#include "store/store.h"

namespace velmio::store {

// Gives every message without one its base subject, then records "fill_base_subjects"; does
// nothing once recorded. Each update stands alone, so a failure keeps the rows done so far.
[[nodiscard]] Result<void> fill_base_subjects(db::Connection& conn);
// Joins replies whose thread root is not stored to the oldest earlier conversation with the
// same base subject and people (30 days back), then records "join_split_replies", all in one
// transaction; does nothing once recorded.
[[nodiscard]] Result<void> join_split_replies(db::Connection& conn);

}  // namespace velmio::store
