// Drafts kept on the mail server.
#pragma once

#include "base/error.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::engine {

// Marks every server copy of a draft for removal there and unlinks it from its draft, in one
// transaction.
[[nodiscard]] Result<void> take_drafts_off_server(const Store& store);

}  // namespace velmio::engine
