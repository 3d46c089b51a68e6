// The commands of the Later marks and views and the due-work tick: their argument and answer
// records, the field tables (cmd_later.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "later/later.h"
#include "model/model.h"
#include "model/read.h"
#include "store/later.h"

namespace velmio {

class Engine;
struct Services;

struct ThreadOnOff {
  std::int64_t account_id = 0;
  std::string thread_id;
  bool on = false;
};

struct ThreadWhen {
  std::int64_t account_id = 0;
  std::string thread_id;
  std::optional<std::int64_t> at;  // absent: the snooze or the follow-up ends
};

struct KindArg {
  std::string kind;
};

struct DueArg {
  bool quiet_now = false;
  std::optional<std::int64_t> at;  // accepted and unused: the tick works at the current time
};

// The one-key answers of the mark commands.
struct PinnedAnswer {
  bool pinned = false;
};
struct MutedAnswer {
  bool muted = false;
};
struct SnoozeAnswer {
  std::optional<std::int64_t> snooze_until;
};
struct FollowUpAnswer {
  std::optional<std::int64_t> follow_at;
};

const std::array<rd::Field<ThreadOnOff>, 3>& record_fields(ThreadOnOff*);
const std::array<rd::Field<ThreadWhen>, 3>& record_fields(ThreadWhen*);
const std::array<rd::Field<KindArg>, 1>& record_fields(KindArg*);
const std::array<rd::Field<DueArg>, 2>& record_fields(DueArg*);
const std::array<rd::Field<PinnedAnswer>, 1>& record_fields(PinnedAnswer*);
const std::array<rd::Field<MutedAnswer>, 1>& record_fields(MutedAnswer*);
const std::array<rd::Field<SnoozeAnswer>, 1>& record_fields(SnoozeAnswer*);
const std::array<rd::Field<FollowUpAnswer>, 1>& record_fields(FollowUpAnswer*);

inline std::string_view record_name(ThreadOnOff*) { return "ThreadOnOff"; }
inline std::string_view record_name(ThreadWhen*) { return "ThreadWhen"; }
inline std::string_view record_name(KindArg*) { return "KindArg"; }
inline std::string_view record_name(DueArg*) { return "DueArg"; }
inline std::string_view record_name(PinnedAnswer*) { return "PinnedAnswer"; }
inline std::string_view record_name(MutedAnswer*) { return "MutedAnswer"; }
inline std::string_view record_name(SnoozeAnswer*) { return "SnoozeAnswer"; }
inline std::string_view record_name(FollowUpAnswer*) { return "FollowUpAnswer"; }

namespace engine {
const std::array<rd::Field<DueFailed>, 2>& record_fields(DueFailed*);
const std::array<rd::Field<DueDone>, 3>& record_fields(DueDone*);
inline std::string_view record_name(DueFailed*) { return "DueFailed"; }
inline std::string_view record_name(DueDone*) { return "DueDone"; }
}  // namespace engine

namespace store {
const std::array<rd::Field<LaterCounts>, 4>& record_fields(LaterCounts*);
inline std::string_view record_name(LaterCounts*) { return "LaterCounts"; }
}  // namespace store

namespace engine::cmd {

Result<PinnedAnswer> thread_pin(Engine& e, ThreadOnOff a);
Result<MutedAnswer> thread_mute(Engine& e, ThreadOnOff a);
Result<SnoozeAnswer> thread_snooze(Engine& e, ThreadWhen a);
Result<FollowUpAnswer> thread_follow_up(Engine& e, ThreadWhen a);
Result<std::vector<ThreadSummary>> list_later(Engine& e, KindArg a);
Result<store::LaterCounts> later_counts(const Services& s);
Result<DueDone> due_tick(Engine& e, DueArg a);

}  // namespace engine::cmd
}  // namespace velmio
