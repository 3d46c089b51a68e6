// Saved follow-up sequences and their runs on conversations: the saved lists, the runs as the
// commands show them, the checks the runner makes before a step and the claim writes that keep a
// step from going out twice. Every operation holds the writer for its own statements only; none
// holds a transaction across calls. Db on a database failure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/sequences.h"
#include "store/store.h"

namespace velmio::store {

// ---- saved sequences

// Checks the sequence, then inserts it (id below 1; the name trimmed) or updates it (NotFound
// "Those follow-ups are gone." when no such row). The saved id.
[[nodiscard]] Result<std::int64_t> save_sequence(const Store& store, const Sequence& sequence);
// Every saved sequence, by name ignoring case; a stored step list that does not read is empty.
[[nodiscard]] Result<std::vector<Sequence>> list_sequences(const Store& store);
// One saved sequence; NotFound "Those follow-ups are gone." when there is none.
[[nodiscard]] Result<Sequence> sequence(const Store& store, std::int64_t id);
// Stops the sequence's running runs, then deletes it (its runs keep their rows, without it). An
// unknown id changes nothing.
[[nodiscard]] Result<void> delete_sequence(const Store& store, std::int64_t id);

// ---- runs, starting

struct NewRun {
  std::optional<std::int64_t> sequence_id = std::nullopt;  // none for a run with its own steps
  std::int64_t account_id = 0;
  std::string thread_id;
  std::int64_t message_id = 0;
  std::int64_t started_at = 0;
  std::int64_t seen_upto = 0;
  std::int64_t next_at = 0;
  std::int64_t reply_after = 0;
  std::optional<std::string> steps_json = std::nullopt;  // the run's own steps
};
// Inserts a running run unless the conversation already has one (Invalid "This conversation
// already has follow-ups on the way.", also when a start at the same moment won the unique
// index). The check and the insert share one transaction. The new run's id.
[[nodiscard]] Result<std::int64_t> start_run(const Store& store, const NewRun& run);

// ---- runs, reading

// One run; NotFound "Those follow-ups are gone." when there is none.
[[nodiscard]] Result<Run> run(const Store& store, std::int64_t id);
// The runs of an account and conversation (none: any), running first, then newest; at most 200.
[[nodiscard]] Result<std::vector<Run>> runs(const Store& store, std::optional<std::int64_t> account_id,
                                           std::optional<std::string_view> thread_id);
// The run's own steps; none when there is no such run or it follows a saved sequence (or its
// stored list does not read).
[[nodiscard]] Result<std::optional<std::vector<Step>>> run_steps(const Store& store, std::int64_t id);

struct RunningRun {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string thread_id;
  std::int64_t reply_after = 0;  // the reply start; the start time for runs older than that column
  bool operator==(const RunningRun&) const = default;
};
[[nodiscard]] Result<std::vector<RunningRun>> runs_running(const Store& store);

// ---- the runner's checks

// Whether a stored message of the conversation dated at or after `reply_after`, outside Sent,
// Drafts and Trash and not a draft, comes from a non-empty address outside `own` (lower case).
[[nodiscard]] Result<bool> someone_replied(const Store& store, std::int64_t account_id, std::string_view thread_id,
                                           std::int64_t reply_after, std::span<const std::string> own);
// Whether the account has an inbox and every folder that could hold a reply (its inbox, its junk,
// any holding mail of the conversation; Drafts and Trash aside) synced without error since `since`.
[[nodiscard]] Result<bool> mail_fresh(const Store& store, std::int64_t account_id, std::string_view thread_id,
                                      std::int64_t since);
// "<folder name>: <error>" of the first inbox or junk folder whose last sync failed; none without.
[[nodiscard]] Result<std::optional<std::string>> fresh_problem(const Store& store, std::int64_t account_id);
// The stored message's Message-ID; none without the message or the header.
[[nodiscard]] Result<std::optional<std::string>> message_rfc_id(const Store& store, std::int64_t message_id);
// The account's highest message id, 0 without mail.
[[nodiscard]] Result<std::int64_t> newest_message_id(const Store& store, std::int64_t account_id);

// ---- runs, writing. A step is claimed by stamping `sending_at`: only a running run whose `sent`
// matches and whose claim is free can be claimed, so two writers never both own a step.

// Claims step `sent` with `stamp`; whether it was claimed.
[[nodiscard]] Result<bool> claim_step(const Store& store, std::int64_t id, std::int64_t sent, std::int64_t stamp);
// Whether the run still runs under this claim (false when gone, stopped or given up).
[[nodiscard]] Result<bool> still_claimed(const Store& store, std::int64_t id, std::int64_t stamp);
[[nodiscard]] Result<void> release_step(const Store& store, std::int64_t id);
// Records a sent step: `sent` moves on and the next time is set (none: the run is finished) while
// a running run holds a claim; otherwise the larger `sent` is kept and the claim freed, so a step
// that went out after a stop is still counted. Whether the run moved on.
[[nodiscard]] Result<bool> finish_step(const Store& store, std::int64_t id, std::int64_t sent,
                                       std::optional<std::int64_t> next_at);
// Fails a running run with `problem`; a run no longer running only has its claim freed.
[[nodiscard]] Result<void> step_failed(const Store& store, std::int64_t id, std::string_view problem);
// What a running run waits for.
[[nodiscard]] Result<void> note_waiting(const Store& store, std::int64_t id, std::string_view problem);
// Sets the state (and problem); any state but "running" clears the next time; the claim is freed.
[[nodiscard]] Result<void> set_run_state(const Store& store, std::int64_t id, std::string_view state,
                                         std::optional<std::string_view> problem);
// Fails every running run whose claim is older than `now` − 3,600 s: its step may or may not have
// gone, and sending it again could send it twice.
[[nodiscard]] Result<void> give_up_cut_off_steps(const Store& store, std::int64_t now);

}  // namespace velmio::store
