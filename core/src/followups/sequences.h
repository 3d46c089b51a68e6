// Follow-up sequences: saving a sequence, starting a run after an email the user sent and
// stopping one, and the runner that sends the due steps (runner.cpp). Any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/sequences.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::followups {

// Checks and stores the sequence (new when its id is below 1), then answers it as stored.
[[nodiscard]] Result<Sequence> sequence_save(const Services& s, const Sequence& sequence);

// Starts follow-ups after the stored message `message_id`, which must come from one of the
// user's addresses. Given steps win over a saved sequence and make a run of its own; without
// either the start is refused. Nothing is stored unless every check passed, and a conversation
// never gets a second running run.
[[nodiscard]] Result<Run> sequence_start(const Services& s, std::int64_t message_id,
                                         std::optional<std::int64_t> sequence_id, std::optional<std::vector<Step>> steps);

// Stops a running run; a run that has ended comes back unchanged.
[[nodiscard]] Result<Run> sequence_stop(const Services& s, std::int64_t run_id);

// ---- the runner (follow_ups.cpp)

// Sends the due steps of the running runs at `tick_time` (the due-work tick's start) and ends the
// runs that were answered, used up or left without steps. The number of steps sent; a store
// error ends the call, the runs not reached wait for the next tick.
[[nodiscard]] Result<std::int64_t> sequences_tick(const Services& s, std::int64_t tick_time);

// Whether a reply to the run's email sits in the account's inbox or junk folder on the server
// (mail not synced yet counts too). `own` holds the user's addresses, lower case.
[[nodiscard]] Result<bool> replied_on_server(const Services& s, const Run& run, std::span<const std::string> own,
                                             std::int64_t reply_after);

// Writes the step as a reply to the run's email and sends it; a failed send deletes the draft.
[[nodiscard]] Result<void> send_follow_up(const Services& s, const Run& run, const Step& step);

}  // namespace velmio::followups
