// Argument records that the commands of several features share.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/read.h"

namespace velmio {

// A text id: a template's, a rule's or a comment's.
struct TeamIdArg {
  std::string id;
};

const std::array<rd::Field<TeamIdArg>, 1>& record_fields(TeamIdArg*);
inline std::string_view record_name(TeamIdArg*) { return "TeamIdArg"; }

// An account's id: the commands of one inbox.
struct AccountArg {
  std::int64_t account_id = 0;
};

const std::array<rd::Field<AccountArg>, 1>& record_fields(AccountArg*);
inline std::string_view record_name(AccountArg*) { return "AccountArg"; }

// A numeric id: an event's, or a device's.
struct DeviceArg {
  std::int64_t id = 0;
};

const std::array<rd::Field<DeviceArg>, 1>& record_fields(DeviceArg*);
inline std::string_view record_name(DeviceArg*) { return "DeviceArg"; }

// An outside AI app or an AI program, by its id ("cursor", "codex", ...).
struct AiAppArg {
  std::string id;
};

const std::array<rd::Field<AiAppArg>, 1>& record_fields(AiAppArg*);
inline std::string_view record_name(AiAppArg*) { return "AiAppArg"; }

// The team a team command names beside its argument record: the member "team_id" of the
// arguments when it is a JSON integer in the signed 64-bit range. Anything else (arguments that
// are no object, null, the string "5", 5.0, an integer above the range) is no team named, never
// an error: the handler then takes its own default.
struct TeamSelector {
  std::optional<std::int64_t> team_id;
};
TeamSelector asked_team(const Json& args);
// For the contract only: the selector as the front end writes it (never read by the record rules).
const std::array<rd::Field<TeamSelector>, 1>& record_fields(TeamSelector*);
inline std::string_view record_name(TeamSelector*) { return "TeamSelector"; }

// An argument record read together with the team selector.
template <class R>
struct WithTeam {
  TeamSelector team;
  R arg;
};

}  // namespace velmio
