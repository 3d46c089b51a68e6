// Purchase marks of stored mail.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/store.h"

namespace velmio::store {

// Whether a message is purchase mail, from its subject and sender address.
using IsPurchase = std::function<bool(std::string_view subject, std::string_view sender)>;
// Marks every message not yet classified as purchase mail or not (`is_purchase` on its subject
// and sender), in one transaction.
[[nodiscard]] Result<void> sort_purchases(const Store& store, const IsPurchase& is_purchase);

}  // namespace velmio::store
