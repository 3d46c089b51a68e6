// The "needs you" choices of the user: a group for a conversation and a group for a sender. Their
// argument records, the field tables (cmd_priority.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/read.h"

namespace velmio {

class Engine;
struct Services;

// The user's group for a conversation; `thread_id` may be a "msg:" key of the account. In array
// form all three elements are given, the group as null to clear the choice.
struct ThreadPriorityArg {
  std::int64_t account_id = 0;
  std::string thread_id;
  std::optional<std::string> group;
};

// The user's group for a sender; the empty group forgets the choice.
struct SenderPriorityArg {
  std::string address;
  std::string group;
};

// The answer of both commands: {"ok": true}.
struct PriorityDone {
  bool ok = true;
};

const std::array<rd::Field<ThreadPriorityArg>, 3>& record_fields(ThreadPriorityArg*);
const std::array<rd::Field<SenderPriorityArg>, 2>& record_fields(SenderPriorityArg*);
const std::array<rd::Field<PriorityDone>, 1>& record_fields(PriorityDone*);

inline std::string_view record_name(ThreadPriorityArg*) { return "ThreadPriorityArg"; }
inline std::string_view record_name(SenderPriorityArg*) { return "SenderPriorityArg"; }
inline std::string_view record_name(PriorityDone*) { return "PriorityDone"; }

namespace engine::cmd {

// Invalid "Bad request." for a group other than "needs_you" or "good_to_know".
Result<PriorityDone> thread_priority(const Services& s, ThreadPriorityArg a);
// Invalid "Bad request." for a group other than "", "rest", "needs_you" or "good_to_know"; the
// sender's mail of the last 60 days (by the engine's clock) is then decided again.
Result<PriorityDone> sender_priority(Engine& e, SenderPriorityArg a);

}  // namespace engine::cmd
}  // namespace velmio
