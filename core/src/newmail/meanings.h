// Meaning vectors for search by meaning: the quantiser, the background run that works vectors out
// for stored mail (the sync and the shell's idle worker run it), and the search by meaning.
//
// The engine never embeds text itself: the host's Embedder does, and without one both the run
// and the search are off. The embedder's identity (its model and dimension, given by whoever
// installs it) keeps vectors of different models apart: a run under a new identity works every
// message out again before anything compares the new model's vectors with the old.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "services/hooks.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::newmail {

// One signed byte per component (as its two's-complement byte), the vector scaled to length 127:
// the squares summed in single precision in index order, the length at least 0.000001 (a shorter
// vector gives zeros), each component divided by the length, times 127, rounded half away from
// zero and held to -127..127. A component that is not a number counts as 0, in the length too;
// squares too large for single precision are summed in double instead of giving an infinite
// length. An empty vector gives no bytes. Runs and queries both use it. Pure; any thread.
std::vector<std::uint8_t> quantise(std::span<const float> x);

// Works out meaning vectors for queued mail with the host's embedder (only with one and
// "search_meaning" on): at most 50 messages, newest first, each embedded from the first 600
// characters of its subject and text. A non-empty `identity` different from the one the store's
// vectors came from first sends every message with a vector back to the queue
// (store::settle_meaning_model). `running` is set for the length of a run, so one runs at a time
// per flag and a second answers 0 at once. Answers how many messages were done, or the store's
// error (what was saved before it stays saved, the rest stays queued). The embedder is called
// outside any store lock. Any thread.
[[nodiscard]] Result<std::int64_t> work_out_meanings(const Store& store, const Embedder& embedder,
                                                     std::string_view identity, std::atomic<bool>& running);

// What a search by meaning found.
struct MeaningFound {
  bool available = false;           // an embedder and "search_meaning" on
  std::vector<std::int64_t> ids;    // the messages, best first
  std::optional<std::vector<float>> scores;  // their similarities, at the same positions; none when
                                              // the embedder gave nothing for the text
};

// The messages closest in meaning to the text: its trimmed text embedded whole and quantised,
// the 60 closest stored vectors (store::closest_meanings, with `folders` when given), of those the
// ones at 0.6 or more, at most 5. Not available without an embedder or with "search_meaning" not
// "on". Vectors of another model than `identity` (when not empty) are not compared. Errors: the
// store's. The embedder is called outside any store lock; searches run beside a run. Any thread.
[[nodiscard]] Result<MeaningFound> search_meaning(const Store& store, const Embedder& embedder,
                                                  std::string_view identity, std::string_view text,
                                                  const std::optional<std::vector<std::int64_t>>& folders);

}  // namespace velmio::newmail
