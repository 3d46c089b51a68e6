// The lock commands and the due-work tick.
#include "engine/own_commands.h"

#include "calendars/commands.h"
#include "drafts/drafts.h"
#include "drafts/server_drafts.h"
#include "engine/engine.h"
#include "followups/sequences.h"
#include "sending/scheduled.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/flags.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<LockArg>, 1>& record_fields(LockArg*) {
  static const std::array f{field<&LockArg::locked>("locked", P::Required)};
  return f;
}

const std::array<rd::Field<LockState>, 1>& record_fields(LockState*) {
  static const std::array f{field<&LockState::locked>("locked", P::Required)};
  return f;
}

const std::array<rd::Field<DueArg>, 2>& record_fields(DueArg*) {
  static const std::array f{
      field<&DueArg::quiet_now>("quiet_now", P::Defaulted),
      field<&DueArg::at>("at", P::OptionalDefaulted),
  };
  return f;
}

}  // namespace velmio

namespace velmio::engine::cmd {

Result<LockState> app_lock_state(Engine& e) { return LockState{e.is_locked()}; }

Result<LockState> app_lock_set(Engine& e, LockArg a) {
  if (!a.locked) {
    // Only the shell unlocks, after the user has proved who they are.
    return fail(CoreError::invalid("Only your password can unlock Velmio."));
  }
  e.set_locked(true);
  return LockState{true};
}

Result<later::DueDone> due_tick(Engine& e, DueArg a) {
  const Services s = e.services();
  const bool quiet = a.quiet_now;
  const std::int64_t now = s.unix_now();
  later::DueDone done;

  auto own = store::own_addresses(s.store);
  if (!own) return fail(own.error());

  if (auto back = later::bring_back_due(s, now, *own, quiet, done); !back) return fail(back.error());

  if (auto sent = sending::send_due_drafts(s, now, quiet, done); !sent) return fail(sent.error());

  // A runner failure leaves its runs for the next tick.
  if (auto followed = followups::sequences_tick(s, now); followed && *followed > 0) {
    done.sent += *followed;
    done.changed = true;
  }

  // A reminder run that fails part-way leaves the occurrences it did not reach for the next tick.
  (void)calendars::cmd::calendar_reminders(s, quiet);

  // Nothing of the drafts on the server is shown: a failure is tried again on the next tick.
  (void)drafts::upload_drafts(s);
  (void)drafts::clear_draft_leftovers(s);
  drafts::clear_sent_drafts(s);

  if (auto newest = store::newest_saved_message(s.store); newest) {
    const std::int64_t before = e.swap_newest_message(*newest);
    if (*newest > before && before != 0) done.changed = true;
  }
  return done;
}

}  // namespace velmio::engine::cmd
