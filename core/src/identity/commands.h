// The command of the service-account state, answered while the app is locked: its answer record,
// the field table (commands.cpp) and the handler.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/read.h"

namespace velmio {

class Store;
struct Services;

// This computer's state in the service account: only "state" while signed out, else the
// identity row's four members.
struct AuthStatus {
  std::optional<std::int64_t> device_id;
  std::optional<std::string> device_name;
  std::optional<std::string> email;
  std::string state;
};

const std::array<rd::Field<AuthStatus>, 4>& record_fields(AuthStatus*);
inline std::string_view record_name(AuthStatus*) { return "AuthStatus"; }

namespace identity {

// The state from the identity row; a store failure is returned.
[[nodiscard]] Result<AuthStatus> auth_status(const Store& store);

namespace cmd {

Result<AuthStatus> auth_status(const Services& s);

}  // namespace cmd
}  // namespace identity
}  // namespace velmio
