// The command of the service-account state, answered while the app is locked: its answer record,
// the field table (commands.cpp) and the handler.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/read.h"

namespace velmio {

struct Services;

// The service-account state: "signed_out" on every device for now.
struct AuthStatus {
  std::string state;
};

const std::array<rd::Field<AuthStatus>, 1>& record_fields(AuthStatus*);
inline std::string_view record_name(AuthStatus*) { return "AuthStatus"; }

namespace vault::cmd {

Result<AuthStatus> auth_status(const Services& s);

}  // namespace vault::cmd
}  // namespace velmio
