// Sealing with a nonce the caller chooses: only the tests that pin the sealed-text layout to
// known values use it. The program always seals with a fresh random nonce (crypto.h).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "crypto/crypto.h"

namespace velmio::crypto::testing {

// seal_with with `nonce` (24 bytes) instead of a random one; the opening error for another size.
[[nodiscard]] Result<std::string> seal_with_nonce(const Key32& key, std::string_view label, std::string_view nonce,
                                                  std::string_view bytes);

}  // namespace velmio::crypto::testing
