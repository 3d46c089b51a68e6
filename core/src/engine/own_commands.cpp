// Command handlers of the app lock and the service-account state, answered while the app is locked.
#include "engine/own_commands.h"
#include "engine/engine.h"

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

const std::array<rd::Field<AuthStatus>, 1>& record_fields(AuthStatus*) {
  static const std::array f{field<&AuthStatus::state>("state", P::Required)};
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

// Until this device can hold a service account it never has one: the answer of a device that is
// signed out of it. Mail accounts kept on the device work without one.
Result<AuthStatus> auth_status(const Services&) { return AuthStatus{"signed_out"}; }

}  // namespace velmio::engine::cmd
