// Link warnings as the sync repairs them.
#pragma once

#include "base/error.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::mailsync {

// One-time repair of stored link warnings after a full sync; fails only on a store error.
[[nodiscard]] Result<void> recheck_link_warnings(const Store& store);

}  // namespace velmio::mailsync
