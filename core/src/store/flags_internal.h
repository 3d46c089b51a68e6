// The row readers, column lists and connection forms of store/flags.h that only
// the store's own files use.
#pragma once

#include <chrono>

#include "base/error.h"
#include "store/flags.h"
#include "store/store.h"

namespace velmio::store {

// How long a local seen change holds against the server's state.
inline constexpr std::chrono::seconds kSeenHeldUnanswered{300};
inline constexpr std::chrono::seconds kSeenHeldConfirmed{60};

}  // namespace velmio::store
