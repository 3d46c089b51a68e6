// The handler of the service-account state.
#include "vault/commands.h"

namespace velmio {

const std::array<rd::Field<AuthStatus>, 1>& record_fields(AuthStatus*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{field<&AuthStatus::state>("state", P::Required)};
  return f;
}

}  // namespace velmio

namespace velmio::vault::cmd {

// Until this device can hold a service account it never has one: the answer of a device that is
// signed out of it. Mail accounts kept on the device work without one.
Result<AuthStatus> auth_status(const Services&) { return AuthStatus{"signed_out"}; }

}  // namespace velmio::vault::cmd
