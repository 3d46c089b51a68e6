// Purchase marks of stored mail.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/store.h"

namespace velmio::store {

// Whether a message is purchase mail, from its subject and sender address.
using IsPurchase = std::function<bool(std::string_view subject, std::string_view sender)>;

// Messages marked in one transaction, and about how many one call marks: a large download is
// worked off over several batches of new mail instead of holding the writer for long.
inline constexpr std::int64_t kPurchaseBatch = 2'000;
inline constexpr std::int64_t kPurchasesPerCall = 20'000;

// Marks messages not yet classified as purchase mail or not (`is_purchase` on subject and
// sender), in batches of kPurchaseBatch read on a reader and written in one writer transaction
// each, until kPurchasesPerCall are done or none is left; answers how many were marked. A failing
// batch is rolled back and ends the call with its error; the batches before it stay.
[[nodiscard]] Result<std::int64_t> sort_purchases(const Store& store, const IsPurchase& is_purchase);

}  // namespace velmio::store
