// Meaning vectors for search by meaning, as the sync and the shell's idle worker run them.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/error.h"
#include "services/hooks.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::newmail {

// Works out meaning vectors for queued mail with the shell's embedder (only with one and
// "search_meaning" on); `running` is set for the length of a run, so one runs at a time per
// flag and a second answers 0 at once. Answers how many messages were done, or the store's
// error. Any thread.
[[nodiscard]] Result<std::int64_t> work_out_meanings(const Store& store, const Embedder& embedder,
                                                     std::atomic<bool>& running);

}  // namespace velmio::newmail
