// Random identifiers and nonces: bytes from the operating system's secure random source, written
// as lower-case hex. Nothing here keeps state or talks to the network.
#pragma once

#include <cstddef>
#include <string>

namespace velmio::crypto {

// `n` bytes from the kernel's secure random source as 2n lower-case hex digits, high nibble
// first. Never fails: an id that might be guessable is worse than no program, so a kernel that
// refuses random bytes ends the process. Safe to call from any thread.
std::string random_hex(std::size_t n);

}  // namespace velmio::crypto
