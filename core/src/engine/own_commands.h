// The commands of the app lock and the service-account state, answered while the app is locked:
// their argument and answer records, the field tables (cmd_app.cpp) and the handlers.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"
#include "model/read.h"

namespace velmio {

class Engine;
struct Services;

struct LockArg {
  bool locked = false;
};

// The answer of the lock commands: whether the app is locked now.
struct LockState {
  bool locked = false;
};

// The service-account state: "signed_out" on every device for now.
struct AuthStatus {
  std::string state;
};

const std::array<rd::Field<LockArg>, 1>& record_fields(LockArg*);
const std::array<rd::Field<LockState>, 1>& record_fields(LockState*);
const std::array<rd::Field<AuthStatus>, 1>& record_fields(AuthStatus*);

// The names the command schema gives the records.
inline std::string_view record_name(LockArg*) { return "LockArg"; }
inline std::string_view record_name(LockState*) { return "LockState"; }
inline std::string_view record_name(AuthStatus*) { return "AuthStatus"; }

namespace engine::cmd {

Result<LockState> app_lock_state(Engine& e);
Result<LockState> app_lock_set(Engine& e, LockArg a);
Result<AuthStatus> auth_status(const Services& s);

}  // namespace engine::cmd
}  // namespace velmio
