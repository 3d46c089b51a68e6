// The one writer of the Later marks, shared by the mark writes and the tick's bring-backs.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "store/store.h"

namespace velmio::store {

// Under one hold of the writer and without a transaction: makes sure the conversation has a row,
// applies `clause` (a SET list of this library's own text, never built from input; ?1 is the
// account, ?2 the conversation and ?3, bound only when the clause names it, `value`), then
// deletes the row when nothing keeps it alive any more. The first failing statement ends it (Db).
[[nodiscard]] Result<void> with_mark(const Store& store, std::int64_t account_id, std::string_view thread_id,
                                     std::string_view clause, std::optional<std::int64_t> value);

}  // namespace velmio::store
