// Meaning vectors for search by meaning, as the sync and the shell's idle worker run them.
#pragma once

#include <cstdint>

#include "base/error.h"

namespace velmio {
class Engine;
}  // namespace velmio

namespace velmio::engine {

// Works out meaning vectors for queued mail with the host's embedder (only with one and
// "search_meaning" on; one run per engine at a time, a second answers 0 at once); answers how
// many messages were done, or the store's error. Any thread.
[[nodiscard]] Result<std::int64_t> work_out_meanings(Engine& engine);

}  // namespace velmio::engine
