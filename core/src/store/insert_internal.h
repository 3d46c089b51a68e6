// The row readers, column lists and connection forms of store/insert.h that only
// the store's own files use.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "store/db.h"
#include "store/insert.h"
#include "store/write_sql.h"
#include "store/store.h"
#include "store/threads.h"

namespace velmio::store {

// The shared body of the three, on a writer connection the caller holds.
[[nodiscard]] Result<std::vector<std::uint32_t>> insert_messages_with(
    db::Connection& conn, std::int64_t account_id, std::int64_t folder_id, std::span<const IncomingMessage> messages,
    bool raise_last_uid, std::int64_t old_mail);

}  // namespace velmio::store
