// The "needs you" choices of the user (a group for a conversation and a group for a sender) and
// the brief above the inbox. Their records, the field tables (commands.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/read.h"

namespace velmio {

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

// The brief above the inbox: five counts, answered in this key order.
struct Brief {
  std::int64_t deadlines = 0;
  std::int64_t maybe_real = 0;
  std::int64_t needs_you = 0;
  std::int64_t no_reply = 0;
  std::int64_t sorted = 0;
};

// The answer of both commands: {"ok": true}.
struct PriorityDone {
  bool ok = true;
};

const std::array<rd::Field<ThreadPriorityArg>, 3>& record_fields(ThreadPriorityArg*);
const std::array<rd::Field<SenderPriorityArg>, 2>& record_fields(SenderPriorityArg*);
const std::array<rd::Field<PriorityDone>, 1>& record_fields(PriorityDone*);
const std::array<rd::Field<Brief>, 5>& record_fields(Brief*);

inline std::string_view record_name(ThreadPriorityArg*) { return "ThreadPriorityArg"; }
inline std::string_view record_name(SenderPriorityArg*) { return "SenderPriorityArg"; }
inline std::string_view record_name(PriorityDone*) { return "PriorityDone"; }
inline std::string_view record_name(Brief*) { return "Brief"; }

namespace priority::cmd {

// Invalid "Bad request." for a group other than "needs_you" or "good_to_know".
Result<PriorityDone> thread_priority(const Services& s, ThreadPriorityArg a);
// Invalid "Bad request." for a group other than "", "rest", "needs_you" or "good_to_know"; the
// sender's mail of the last 60 days (by the engine's clock) is then decided again.
Result<PriorityDone> sender_priority(const Services& s, SenderPriorityArg a);
// The counts of the brief by the engine's clock: "needs_you" over the inboxes shown in All Inbox
// (read or not), the conversations still waiting for an answer, and the store's three counts.
// Any store failure fails the whole brief.
Result<Brief> brief(const Services& s);

}  // namespace priority::cmd
}  // namespace velmio
