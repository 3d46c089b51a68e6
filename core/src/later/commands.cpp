// The handlers of the Later marks, views and the due-work tick. A mark command checks its time
// against the engine's clock before anything else, resolves the conversation under the command's
// own account, writes the mark and publishes the marks; a failed publication is the command's
// failure while the mark stays, and the next publication carries it.
#include "later/commands.h"

#include "engine/engine.h"
#include "later/later.h"
#include "services/services.h"
#include "store/later.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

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

const std::array<rd::Field<DueArg>, 2>& record_fields(DueArg*) {
  static const std::array f{
      field<&DueArg::quiet_now>("quiet_now", P::Defaulted),
      field<&DueArg::at>("at", P::OptionalDefaulted),
  };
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

const std::array<rd::Field<engine::DueFailed>, 2>& engine::record_fields(DueFailed*) {
  static const std::array f{
      field<&DueFailed::id>("id", P::Required),
      field<&DueFailed::problem>("problem", P::Required),
  };
  return f;
}

const std::array<rd::Field<engine::DueDone>, 3>& engine::record_fields(DueDone*) {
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

namespace velmio::engine::cmd {

namespace {

// Resolves the key under the command's account, writes the mark with `write`, publishes.
template <class Write>
Result<void> mark(Engine& e, std::int64_t account_id, std::string_view key, Write&& write) {
  const Store& store = e.store();
  auto thread = store::real_thread(store, account_id, key);
  if (!thread) return fail(thread.error());
  if (auto written = write(store, *thread); !written) return fail(written.error());
  return engine::marks_changed(store);
}

Result<void> still_to_come(const Engine& e, const std::optional<std::int64_t>& at) {
  if (at && e.unix_now() >= *at) return fail(CoreError::invalid("Pick a time that's still to come."));
  return {};
}

}  // namespace

Result<PinnedAnswer> thread_pin(Engine& e, ThreadOnOff a) {
  auto done = mark(e, a.account_id, a.thread_id, [&](const Store& store, const std::string& thread) {
    return store::set_pinned(store, a.account_id, thread, a.on);
  });
  if (!done) return fail(done.error());
  return PinnedAnswer{a.on};
}

Result<MutedAnswer> thread_mute(Engine& e, ThreadOnOff a) {
  auto done = mark(e, a.account_id, a.thread_id, [&](const Store& store, const std::string& thread) {
    return store::set_muted(store, a.account_id, thread, a.on);
  });
  if (!done) return fail(done.error());
  return MutedAnswer{a.on};
}

Result<SnoozeAnswer> thread_snooze(Engine& e, ThreadWhen a) {
  if (auto later = still_to_come(e, a.at); !later) return fail(later.error());
  auto done = mark(e, a.account_id, a.thread_id, [&](const Store& store, const std::string& thread) {
    return store::set_snooze(store, a.account_id, thread, a.at);
  });
  if (!done) return fail(done.error());
  return SnoozeAnswer{a.at};
}

Result<FollowUpAnswer> thread_follow_up(Engine& e, ThreadWhen a) {
  if (auto later = still_to_come(e, a.at); !later) return fail(later.error());
  auto done = mark(e, a.account_id, a.thread_id, [&](const Store& store, const std::string& thread) {
    return store::set_follow_up(store, a.account_id, thread, a.at);
  });
  if (!done) return fail(done.error());
  return FollowUpAnswer{a.at};
}

Result<std::vector<ThreadSummary>> list_later(Engine& e, KindArg a) {
  return store::list_marked(e.store(), a.kind, e.unix_now());
}

Result<store::LaterCounts> later_counts(const Services& s) { return store::later_counts(s.store); }

Result<DueDone> due_tick(Engine& e, DueArg a) { return engine::due_tick(e, a.quiet_now); }

}  // namespace velmio::engine::cmd
