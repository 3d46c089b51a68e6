// The connection forms of store/lists.h, for the store's own files that compose them
// inside their own transaction.
#pragma once

#include "base/error.h"
#include "model/marks.h"
#include "store/mail.h"
#include "store/lists.h"

namespace velmio::store {

// The step of store::set_sender_category (lists.cpp).
[[nodiscard]] Result<void> set_sender_category(db::Connection& conn, std::string_view address,
                                               std::string_view category);

}  // namespace velmio::store
