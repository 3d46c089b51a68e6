// Follow-up sequences: the steps a user saves or gives when starting follow-ups after an email
// they sent, the runs that send them, and the pure rules that check steps and turn them into send
// times. The store reads and writes the records; the engine's runner sends the steps.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/read.h"

namespace velmio {

// One follow-up email.
struct Step {
  std::int64_t days = 0;  // wait before this step, from the one before (or the start); used without `at`
  std::string body;       // may hold "{first_name}"
  bool ai = false;        // let the AI fit the text, or write it when the text is blank
  // A fixed send time (Unix seconds) instead of a wait: only in steps given when a run starts.
  std::optional<std::int64_t> at = std::nullopt;
  bool operator==(const Step&) const = default;
};

// A saved sequence; id 0 (or below) is one not saved yet.
struct Sequence {
  std::int64_t id = 0;
  std::string name;
  std::vector<Step> steps;
  bool operator==(const Sequence&) const = default;
};

// One run as the commands answer it; never read from JSON.
struct Run {
  std::int64_t id = 0;
  std::optional<std::int64_t> sequence_id = std::nullopt;
  std::string sequence_name;
  std::int64_t account_id = 0;
  std::string thread_id;
  std::int64_t message_id = 0;
  std::int64_t sent = 0;   // steps sent, also the index of the next step
  std::int64_t steps = 0;  // own steps, else the saved sequence's, else `sent`
  std::optional<std::int64_t> next_at = std::nullopt;
  std::string state;  // running, finished, replied, stopped, failed
  std::optional<std::string> problem = std::nullopt;
  std::optional<std::string> subject = std::nullopt;  // none once the followed message is gone
  bool operator==(const Run&) const = default;
};

const std::array<rd::Field<Step>, 4>& record_fields(Step*);
const std::array<rd::Field<Sequence>, 3>& record_fields(Sequence*);
const std::array<rd::Field<Run>, 12>& record_fields(Run*);
inline std::string_view record_name(Step*) { return "Step"; }
inline std::string_view record_name(Sequence*) { return "Sequence"; }
inline std::string_view record_name(Run*) { return "Run"; }

Json to_json(const Step& s);
Json to_json(const Sequence& s);
Json to_json(const Run& r);

namespace sequences {

inline constexpr std::size_t kMaxSteps = 10;
inline constexpr std::int64_t kMaxWaitDays = 90;
inline constexpr std::size_t kMaxBodyBytes = 5000;
inline constexpr std::int64_t kDaySeconds = 86400;
inline constexpr std::int64_t kPlanSeconds = 365 * kDaySeconds;

// The name a run shows when it has no saved sequence's name: its own steps, or a sequence deleted.
inline constexpr std::string_view kOwnStepsName = "Follow-ups";
inline constexpr std::string_view kDeletedName = "Deleted follow-ups";

// The steps as stored: compact JSON, keys in table order, "at" left out when empty.
std::string steps_json(const std::vector<Step>& steps);
// A stored step list; none when the text is not a list of steps.
std::optional<std::vector<Step>> read_steps(std::string_view text);

// 1 to 10 steps; each undated step waits 1 to 90 days; each body holds something unless `ai`
// is on, and at most 5,000 bytes. The first failing rule decides (CoreError::Invalid).
Result<void> check_steps(const std::vector<Step>& steps);
// A saved sequence: a name, no dated step, then `check_steps`.
Result<void> check(const Sequence& sequence);
// One send time per step, each after the one before and within 365 days of `now`.
Result<std::vector<std::int64_t>> schedule(const std::vector<Step>& steps, std::int64_t now);

// Every "{first_name}" replaced by the name's first word, or "there" when it has none or that
// word holds "@" (an address standing in for a name).
std::string fill(std::string_view text, std::string_view name);

}  // namespace sequences

}  // namespace velmio
