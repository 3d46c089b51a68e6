// Random identifiers come straight from getrandom(2): it blocks only until the kernel's pool is
// first seeded at boot and never hands out bytes from an unseeded pool, unlike reading
// /dev/urandom early.
#include "crypto/crypto.h"
#include "base/hex.h"
#include "crypto/random_internal.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace velmio::crypto {

void fill_random(unsigned char* out, std::size_t n) {
  std::size_t have = 0;
  while (have < n) {
    // Large requests may come back short; signals may interrupt the call.
    const ssize_t got = getrandom(out + have, n - have, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      std::fputs("velmio: the system's secure random source failed\n", stderr);
      std::abort();
    }
    have += static_cast<std::size_t>(got);
  }
}

std::string random_hex(std::size_t n) {
  std::vector<unsigned char> bytes(n);
  fill_random(bytes.data(), n);
  return hex::encode(bytes);
}

}  // namespace velmio::crypto
