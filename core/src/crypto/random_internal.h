// The one source of random bytes of this folder: nonces, keys and recovery keys draw from it.
#pragma once

#include <cstddef>

namespace velmio::crypto {

// Fills `out` with `n` bytes from the kernel's secure random source; ends the process when the
// kernel refuses (as random_hex does).
void fill_random(unsigned char* out, std::size_t n);

}  // namespace velmio::crypto
