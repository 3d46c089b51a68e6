// Steps that taking in a received settings set runs inside its one transaction, on the
// caller's connection (they begin no transaction of their own). Each is defined in its owner's
// file next to the function that runs it alone; only the store's own files include this.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "model/marks.h"
#include "store/mail.h"

namespace velmio {
namespace db {
class Connection;
}

namespace store {

// The steps of store::replace_marks (marks.cpp).
[[nodiscard]] Result<void> replace_marks(db::Connection& conn, std::span<const MarkCopy> marks);
// The step of store::clear_screened_for (screen.cpp).
[[nodiscard]] Result<void> clear_screened_for(db::Connection& conn, std::string_view address);

}  // namespace store
}  // namespace velmio
