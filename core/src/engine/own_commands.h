// The commands the engine answers itself: the two lock commands, which are the lock gate's own,
// and the due-work tick, the periodic entry point that calls each feature's step in turn. Their
// argument and answer records, the field tables (own_commands.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "later/later.h"
#include "model/read.h"

namespace velmio {

class Engine;

struct LockArg {
  bool locked = false;
};

// The answer of the lock commands: whether the app is locked now.
struct LockState {
  bool locked = false;
};

struct DueArg {
  bool quiet_now = false;
  std::optional<std::int64_t> at;  // accepted and unused: the tick works at the current time
};

const std::array<rd::Field<LockArg>, 1>& record_fields(LockArg*);
const std::array<rd::Field<LockState>, 1>& record_fields(LockState*);
const std::array<rd::Field<DueArg>, 2>& record_fields(DueArg*);

// The names the command schema gives the records.
inline std::string_view record_name(LockArg*) { return "LockArg"; }
inline std::string_view record_name(LockState*) { return "LockState"; }
inline std::string_view record_name(DueArg*) { return "DueArg"; }

namespace engine::cmd {

Result<LockState> app_lock_state(Engine& e);
Result<LockState> app_lock_set(Engine& e, LockArg a);

// The due-work tick at the engine's current time: conversations come back (marked unread and
// told), the marks are published when any did, due scheduled drafts are sent in the order of their
// times, the follow-up runner sends its due steps, the drafts on the server are kept up and new
// mail since the previous tick counts as a change. Fails when the own addresses, the bring-back,
// the list of due drafts or the write of a send problem fail; the conversations that came back
// before a bring-back failure are still marked unread and told first.
Result<later::DueDone> due_tick(Engine& e, DueArg a);

}  // namespace engine::cmd
}  // namespace velmio
