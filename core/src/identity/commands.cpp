// The handler of the service-account state.
#include "identity/commands.h"

#include "identity/identity.h"
#include "services/services.h"
#include "store/accounts.h"

namespace velmio {

// The pointer argument only picks the overload by its type; its value is never read.
const std::array<rd::Field<AuthStatus>, 4>& record_fields(AuthStatus*) {
  using rd::field;
  using rd::Emit;
  using P = rd::Presence;
  static const std::array f{
      field<&AuthStatus::device_id, Emit::WhenSet>("device_id", P::OptionalDefaulted),
      field<&AuthStatus::device_name, Emit::WhenSet>("device_name", P::OptionalDefaulted),
      field<&AuthStatus::email, Emit::WhenSet>("email", P::OptionalDefaulted),
      field<&AuthStatus::state>("state", P::Required),
  };
  return f;
}

}  // namespace velmio

namespace velmio::identity {

// A missing row is an answer, not a failure: the state becomes kSignedOut and the three optional
// members stay empty.
Result<AuthStatus> auth_status(const Store& store) {
  auto row = store::identity(store);
  if (!row) return fail(row.error());
  if (!*row) {
    AuthStatus out;
    out.state = kSignedOut;
    return out;
  }
  const Identity& id = **row;
  // The values are matched by position, so they must follow the member order of AuthStatus.
  return AuthStatus{id.device_id, id.device_name, id.email, id.state};
}

// The qualifier is needed: inside cmd the bare name finds this handler first.
Result<AuthStatus> cmd::auth_status(const Services& s) { return identity::auth_status(s.store); }

}  // namespace velmio::identity
