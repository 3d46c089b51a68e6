// The engine's side of follow-up sequences: saving a sequence, starting a run after an email the
// user sent and stopping one. Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "model/sequences.h"

namespace velmio {
class Engine;
}  // namespace velmio

namespace velmio::engine {

// Checks and stores the sequence (new when its id is below 1), then answers it as stored.
[[nodiscard]] Result<Sequence> sequence_save(Engine& engine, const Sequence& sequence);

// Starts follow-ups after the stored message `message_id`, which must come from one of the
// user's addresses. Given steps win over a saved sequence and make a run of its own; without
// either the start is refused. Nothing is stored unless every check passed, and a conversation
// never gets a second running run.
[[nodiscard]] Result<Run> sequence_start(Engine& engine, std::int64_t message_id,
                                         std::optional<std::int64_t> sequence_id, std::optional<std::vector<Step>> steps);

// Stops a running run; a run that has ended comes back unchanged.
[[nodiscard]] Result<Run> sequence_stop(Engine& engine, std::int64_t run_id);

}  // namespace velmio::engine
