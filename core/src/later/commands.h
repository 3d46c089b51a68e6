// The commands of the Later marks and views and of scheduled drafts, and the answer records of the
// due-work tick: their argument and answer records, the field tables (commands.cpp) and the
// handlers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "drafts/commands.h"
#include "later/later.h"
#include "model/model.h"
#include "model/read.h"
#include "store/later.h"

namespace velmio {

struct Services;

struct ScheduleArg {
  std::int64_t id = 0;
  std::int64_t send_at = 0;
};

struct RemindArg {
  std::int64_t id = 0;
  std::optional<std::int64_t> days;
};

// The answer of "schedule_draft": {"send_at": the time set}.
struct ScheduleAnswer {
  std::int64_t send_at = 0;
};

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

const std::array<rd::Field<ScheduleArg>, 2>& record_fields(ScheduleArg*);
const std::array<rd::Field<RemindArg>, 2>& record_fields(RemindArg*);
const std::array<rd::Field<ScheduleAnswer>, 1>& record_fields(ScheduleAnswer*);
const std::array<rd::Field<ThreadOnOff>, 3>& record_fields(ThreadOnOff*);
const std::array<rd::Field<ThreadWhen>, 3>& record_fields(ThreadWhen*);
const std::array<rd::Field<KindArg>, 1>& record_fields(KindArg*);
const std::array<rd::Field<PinnedAnswer>, 1>& record_fields(PinnedAnswer*);
const std::array<rd::Field<MutedAnswer>, 1>& record_fields(MutedAnswer*);
const std::array<rd::Field<SnoozeAnswer>, 1>& record_fields(SnoozeAnswer*);
const std::array<rd::Field<FollowUpAnswer>, 1>& record_fields(FollowUpAnswer*);

inline std::string_view record_name(ScheduleArg*) { return "ScheduleArg"; }
inline std::string_view record_name(RemindArg*) { return "RemindArg"; }
inline std::string_view record_name(ScheduleAnswer*) { return "ScheduleAnswer"; }
inline std::string_view record_name(ThreadOnOff*) { return "ThreadOnOff"; }
inline std::string_view record_name(ThreadWhen*) { return "ThreadWhen"; }
inline std::string_view record_name(KindArg*) { return "KindArg"; }
inline std::string_view record_name(PinnedAnswer*) { return "PinnedAnswer"; }
inline std::string_view record_name(MutedAnswer*) { return "MutedAnswer"; }
inline std::string_view record_name(SnoozeAnswer*) { return "SnoozeAnswer"; }
inline std::string_view record_name(FollowUpAnswer*) { return "FollowUpAnswer"; }

namespace later {
const std::array<rd::Field<DueFailed>, 2>& record_fields(DueFailed*);
const std::array<rd::Field<DueDone>, 3>& record_fields(DueDone*);
inline std::string_view record_name(DueFailed*) { return "DueFailed"; }
inline std::string_view record_name(DueDone*) { return "DueDone"; }
}  // namespace later

namespace store {
const std::array<rd::Field<LaterCounts>, 4>& record_fields(LaterCounts*);
inline std::string_view record_name(LaterCounts*) { return "LaterCounts"; }
}  // namespace store

namespace later::cmd {

Result<PinnedAnswer> thread_pin(const Services& s, ThreadOnOff a);
Result<MutedAnswer> thread_mute(const Services& s, ThreadOnOff a);
Result<SnoozeAnswer> thread_snooze(const Services& s, ThreadWhen a);
Result<FollowUpAnswer> thread_follow_up(const Services& s, ThreadWhen a);
Result<std::vector<ThreadSummary>> list_later(const Services& s, KindArg a);
Result<store::LaterCounts> later_counts(const Services& s);

// The schedule of a draft (later.h). Taking it off the schedule keeps the reminder days;
// a reminder keeps the send time and holds only 1 to 365 days, any other value removes it. Both
// answer the draft as read after the change.
Result<ScheduleAnswer> schedule_draft(const Services& s, ScheduleArg a);
Result<Draft> unschedule_draft(const Services& s, DraftArg a);
Result<Draft> draft_remind(const Services& s, RemindArg a);

}  // namespace later::cmd
}  // namespace velmio
