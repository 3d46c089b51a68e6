// Argument records that the commands of several features share.
#pragma once

#include <array>
#include <cstdint>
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

}  // namespace velmio
