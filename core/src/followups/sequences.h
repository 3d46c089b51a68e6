// The engine's side of follow-up sequences: saving a sequence, starting a run after an email the
// user sent and stopping one. Any thread.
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

// ---- the runner (follow_ups.cpp)

// The runs a runner call of this process is working on. Locks itself.
class HeldRuns {
 public:
  bool take(std::int64_t run_id);
  void drop(std::int64_t run_id);

 private:
  std::mutex mutex_;
  std::set<std::int64_t> ids_;  // guarded by mutex_
};

// One run held from just before its claim until its step is finished, failed or released, so two
// overlapping runner calls never work on one run.
class FollowUpHeld {
 public:
  // None when another call holds the run.
  static std::optional<FollowUpHeld> take(Engine& engine, std::int64_t run_id);
  FollowUpHeld(FollowUpHeld&& other) noexcept;
  FollowUpHeld& operator=(FollowUpHeld&&) = delete;
  FollowUpHeld(const FollowUpHeld&) = delete;
  ~FollowUpHeld();

 private:
  FollowUpHeld(HeldRuns* held, std::int64_t run_id) : held_(held), run_id_(run_id) {}
  HeldRuns* held_;
  std::int64_t run_id_;
};

// Sends the due steps of the running runs at `tick_time` (the due-work tick's start) and ends the
// runs that were answered, used up or left without steps. The number of steps sent; a store
// error ends the call, the runs not reached wait for the next tick.
[[nodiscard]] Result<std::int64_t> sequences_tick(Engine& engine, std::int64_t tick_time);

// Whether a reply to the run's email sits in the account's inbox or junk folder on the server
// (mail not synced yet counts too). `own` holds the user's addresses, lower case.
[[nodiscard]] Result<bool> replied_on_server(Engine& engine, const Run& run, std::span<const std::string> own,
                                             std::int64_t reply_after);

// Writes the step as a reply to the run's email and sends it; a failed send deletes the draft.
[[nodiscard]] Result<void> send_follow_up(Engine& engine, const Run& run, const Step& step);

}  // namespace velmio::engine
