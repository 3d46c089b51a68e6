// The handlers of the Later marks, views and the due-work tick. A mark command checks its time
// against the engine's clock before anything else, resolves the conversation under the command's
// own account, writes the mark and publishes the marks; a failed publication is the command's
// failure while the mark stays, and the next publication carries it.
#include "later/commands.h"

#include "later/later.h"
#include "services/services.h"
#include "store/drafts.h"
#include "store/later.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<ScheduleArg>, 2>& record_fields(ScheduleArg*) {
  static const std::array f{
      field<&ScheduleArg::id>("id", P::Required),
      field<&ScheduleArg::send_at>("send_at", P::Required),
  };
  return f;
}

const std::array<rd::Field<RemindArg>, 2>& record_fields(RemindArg*) {
  static const std::array f{
      field<&RemindArg::id>("id", P::Required),
      field<&RemindArg::days>("days", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<ScheduleAnswer>, 1>& record_fields(ScheduleAnswer*) {
  static const std::array f{field<&ScheduleAnswer::send_at>("send_at", P::Required)};
  return f;
}

const std::array<rd::Field<ThreadOnOff>, 3>& record_fields(ThreadOnOff*) {
  static const std::array f{
      field<&ThreadOnOff::account_id>("account_id", P::Required),
      field<&ThreadOnOff::thread_id>("thread_id", P::Required),
      field<&ThreadOnOff::on>("on", P::Required),
  };
  return f;
}

const std::array<rd::Field<ThreadWhen>, 3>& record_fields(ThreadWhen*) {
  static const std::array f{
      field<&ThreadWhen::account_id>("account_id", P::Required),
      field<&ThreadWhen::thread_id>("thread_id", P::Required),
      field<&ThreadWhen::at>("at", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<KindArg>, 1>& record_fields(KindArg*) {
  static const std::array f{field<&KindArg::kind>("kind", P::Required)};
  return f;
}

const std::array<rd::Field<PinnedAnswer>, 1>& record_fields(PinnedAnswer*) {
  static const std::array f{field<&PinnedAnswer::pinned>("pinned", P::Required)};
  return f;
}

const std::array<rd::Field<MutedAnswer>, 1>& record_fields(MutedAnswer*) {
  static const std::array f{field<&MutedAnswer::muted>("muted", P::Required)};
  return f;
}

const std::array<rd::Field<SnoozeAnswer>, 1>& record_fields(SnoozeAnswer*) {
  static const std::array f{field<&SnoozeAnswer::snooze_until>("snooze_until", P::Optional)};
  return f;
}

const std::array<rd::Field<FollowUpAnswer>, 1>& record_fields(FollowUpAnswer*) {
  static const std::array f{field<&FollowUpAnswer::follow_at>("follow_at", P::Optional)};
  return f;
}

const std::array<rd::Field<later::DueFailed>, 2>& later::record_fields(DueFailed*) {
  static const std::array f{
      field<&DueFailed::id>("id", P::Required),
      field<&DueFailed::problem>("problem", P::Required),
  };
  return f;
}

const std::array<rd::Field<later::DueDone>, 3>& later::record_fields(DueDone*) {
  static const std::array f{
      field<&DueDone::changed>("changed", P::Required),
      field<&DueDone::sent>("sent", P::Required),
      field<&DueDone::failed>("failed", P::Required),
  };
  return f;
}

const std::array<rd::Field<store::LaterCounts>, 4>& store::record_fields(LaterCounts*) {
  static const std::array f{
      field<&LaterCounts::snoozed>("snoozed", P::Required),
      field<&LaterCounts::reminders>("reminders", P::Required),
      field<&LaterCounts::muted>("muted", P::Required),
      field<&LaterCounts::screener>("screener", P::Required),
  };
  return f;
}

}  // namespace velmio

namespace velmio::later::cmd {

namespace {

// Rewrites the draft's schedule from what it holds now, then reads it back.
template <class Change>
Result<Draft> reschedule(const Store& store, std::int64_t id, Change&& change) {
  auto draft = store::draft(store, id);
  if (!draft) return fail(draft.error());
  auto [send_at, remind_days] = change(*draft);
  if (auto set = store::set_send_at(store, id, send_at, remind_days); !set) return fail(set.error());
  return store::draft(store, id);
}

// Resolves the key under the command's account, writes the mark with `write`, publishes.
template <class Write>
Result<void> mark(const Services& s, std::int64_t account_id, std::string_view key, Write&& write) {
  const Store& store = s.store;
  auto thread = store::real_thread(store, account_id, key);
  if (!thread) return fail(thread.error());
  if (auto written = write(store, *thread); !written) return fail(written.error());
  return later::marks_changed(s);
}

Result<void> still_to_come(const Services& s, const std::optional<std::int64_t>& at) {
  if (at && s.unix_now() >= *at) return fail(CoreError::invalid("Pick a time that's still to come."));
  return {};
}

}  // namespace

Result<PinnedAnswer> thread_pin(const Services& s, ThreadOnOff a) {
  auto done = mark(s, a.account_id, a.thread_id, [&](const Store& store, const std::string& thread) {
    return store::set_pinned(store, a.account_id, thread, a.on);
  });
  if (!done) return fail(done.error());
  return PinnedAnswer{a.on};
}

Result<MutedAnswer> thread_mute(const Services& s, ThreadOnOff a) {
  auto done = mark(s, a.account_id, a.thread_id, [&](const Store& store, const std::string& thread) {
    return store::set_muted(store, a.account_id, thread, a.on);
  });
  if (!done) return fail(done.error());
  return MutedAnswer{a.on};
}

Result<SnoozeAnswer> thread_snooze(const Services& s, ThreadWhen a) {
  if (auto later = still_to_come(s, a.at); !later) return fail(later.error());
  auto done = mark(s, a.account_id, a.thread_id, [&](const Store& store, const std::string& thread) {
    return store::set_snooze(store, a.account_id, thread, a.at);
  });
  if (!done) return fail(done.error());
  return SnoozeAnswer{a.at};
}

Result<FollowUpAnswer> thread_follow_up(const Services& s, ThreadWhen a) {
  if (auto later = still_to_come(s, a.at); !later) return fail(later.error());
  auto done = mark(s, a.account_id, a.thread_id, [&](const Store& store, const std::string& thread) {
    return store::set_follow_up(store, a.account_id, thread, a.at);
  });
  if (!done) return fail(done.error());
  return FollowUpAnswer{a.at};
}

Result<std::vector<ThreadSummary>> list_later(const Services& s, KindArg a) {
  return store::list_marked(s.store, a.kind, s.unix_now());
}

Result<store::LaterCounts> later_counts(const Services& s) { return store::later_counts(s.store); }

Result<ScheduleAnswer> schedule_draft(const Services& s, ScheduleArg a) {
  auto at = later::schedule_draft(s, a.id, a.send_at);
  if (!at) return fail(at.error());
  return ScheduleAnswer{*at};
}

Result<Draft> unschedule_draft(const Services& s, DraftArg a) {
  return reschedule(s.store, a.id, [](const Draft& d) {
    return std::pair{std::optional<std::int64_t>{}, d.remind_days};
  });
}

Result<Draft> draft_remind(const Services& s, RemindArg a) {
  std::optional<std::int64_t> days;
  if (a.days && *a.days >= 1 && *a.days <= 365) days = a.days;
  return reschedule(s.store, a.id, [&days](const Draft& d) { return std::pair{d.send_at, days}; });
}

}  // namespace velmio::later::cmd
