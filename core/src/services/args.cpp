// The field tables of the shared argument records.
#include "services/args.h"

namespace velmio {

// The pointer only selects the overload and is never read, so callers may pass null. The table is
// static, which keeps the returned reference valid.
const std::array<rd::Field<TeamIdArg>, 1>& record_fields(TeamIdArg*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{field<&TeamIdArg::id>("id", P::Required)};
  return f;
}

const std::array<rd::Field<AccountArg>, 1>& record_fields(AccountArg*) {
  static const std::array f{rd::field<&AccountArg::account_id>("account_id", rd::Presence::Required)};
  return f;
}

const std::array<rd::Field<DeviceArg>, 1>& record_fields(DeviceArg*) {
  static const std::array f{rd::field<&DeviceArg::id>("id", rd::Presence::Required)};
  return f;
}

const std::array<rd::Field<AiAppArg>, 1>& record_fields(AiAppArg*) {
  static const std::array f{rd::field<&AiAppArg::id>("id", rd::Presence::Required)};
  return f;
}

const std::array<rd::Field<TeamSelector>, 1>& record_fields(TeamSelector*) {
  // Unlike the required fields above, this one may be left out, matching the selector's empty
  // optional.
  static const std::array f{rd::field<&TeamSelector::team_id>("team_id", rd::Presence::OptionalDefaulted)};
  return f;
}

TeamSelector asked_team(const Json& args) {
  if (!args.is_object()) return {};
  auto it = args.find("team_id");
  if (it == args.end()) return {};
  std::int64_t id = 0;
  // The value is read into a local first, so a failed read yields an empty selector and not one
  // holding team 0.
  if (!rd::read_value(rd::In{&*it}, id)) return {};
  return TeamSelector{id};
}

}  // namespace velmio
