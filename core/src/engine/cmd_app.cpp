// Command handlers of the app lock. Both are answered while the app is locked.
#include "engine/cmd_internal.h"

namespace velmio::engine::cmd {

Result<Json> app_lock_state(Engine& e) { return Json{{"locked", e.is_locked()}}; }

Result<Json> app_lock_set(Engine& e, LockArg a) {
  if (!a.locked) {
    // Only the shell unlocks, after the user has proved who they are.
    return fail(CoreError::invalid("Only your password can unlock Velmio."));
  }
  e.set_locked(true);
  return Json{{"locked", true}};
}

}  // namespace velmio::engine::cmd
