// The connection forms of store/settings.h, for the store's own files that compose them
// inside their own transaction.
#pragma once

#include "base/error.h"
#include "model/marks.h"
#include "store/mail.h"
#include "store/settings.h"

namespace velmio::store {

// The step of store::clear_avatars (settings.cpp).
[[nodiscard]] Result<void> clear_avatars(db::Connection& conn);

}  // namespace velmio::store
