// The commands of the app lock and the service-account state, answered while the app is locked:
// their argument record, its field table (cmd_app.cpp) and the handlers.
#pragma once

#include <array>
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

const std::array<rd::Field<LockArg>, 1>& record_fields(LockArg*);

// The names the command schema gives the argument records.
inline std::string_view record_name(LockArg*) { return "LockArg"; }

namespace engine::cmd {

Result<Json> app_lock_state(Engine& e);
Result<Json> app_lock_set(Engine& e, LockArg a);
Result<Json> auth_status(const Services& s);

}  // namespace engine::cmd
}  // namespace velmio
