// The one check every fuzz target makes of its results: a broken rule stops the run where it
// broke, so libFuzzer keeps the input (an assert would vanish from a build without checks).
#pragma once

#include <cstdlib>

inline void require(bool ok) {
  if (!ok) std::abort();
}
