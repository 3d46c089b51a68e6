// The commands of follow-up sequences: their argument and answer records, the field tables
// (commands.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/read.h"
#include "model/sequences.h"

namespace velmio {

struct Services;

// A saved sequence's id ("sequence_delete") or a run's ("sequence_stop").
struct IdArg {
  std::int64_t id = 0;
};

struct RunsArg {
  std::optional<std::int64_t> account_id;
  std::optional<std::string> thread_id;  // may be "msg:<id>", that message's conversation
};

struct SequenceArg {
  Sequence sequence;
};

struct SequenceStartArg {
  std::int64_t message_id = 0;
  std::optional<std::int64_t> sequence_id;
  std::optional<std::vector<Step>> steps;
};

// The answer of "sequence_delete": {"deleted": true}.
struct SequenceDeleted {
  bool deleted = true;
};

const std::array<rd::Field<IdArg>, 1>& record_fields(IdArg*);
const std::array<rd::Field<RunsArg>, 2>& record_fields(RunsArg*);
const std::array<rd::Field<SequenceArg>, 1>& record_fields(SequenceArg*);
const std::array<rd::Field<SequenceStartArg>, 3>& record_fields(SequenceStartArg*);
const std::array<rd::Field<SequenceDeleted>, 1>& record_fields(SequenceDeleted*);

inline std::string_view record_name(IdArg*) { return "IdArg"; }
inline std::string_view record_name(RunsArg*) { return "RunsArg"; }
inline std::string_view record_name(SequenceArg*) { return "SequenceArg"; }
inline std::string_view record_name(SequenceStartArg*) { return "SequenceStartArg"; }
inline std::string_view record_name(SequenceDeleted*) { return "SequenceDeleted"; }

namespace followups::cmd {

Result<std::vector<Sequence>> sequences_list(const Services& s);
Result<Sequence> sequence_save(const Services& s, SequenceArg a);
Result<SequenceDeleted> sequence_delete(const Services& s, IdArg a);
Result<Run> sequence_start(const Services& s, SequenceStartArg a);
Result<Run> sequence_stop(const Services& s, IdArg a);
Result<std::vector<Run>> sequence_runs(const Services& s, RunsArg a);

}  // namespace followups::cmd
}  // namespace velmio
