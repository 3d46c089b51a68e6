// The out-of-office commands: their argument record, its field table (cmd_autoreply.cpp) and the
// handlers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "autoreply/autoreply.h"
#include "base/error.h"
#include "accounts/commands.h"
#include "appsettings/commands.h"
#include "model/read.h"

namespace velmio {

class Engine;

struct AutoReplyArg {
  std::int64_t account_id = 0;
  autoreply::AutoReply reply;
};

const std::array<rd::Field<AutoReplyArg>, 2>& record_fields(AutoReplyArg*);
inline std::string_view record_name(AutoReplyArg*) { return "AutoReplyArg"; }

namespace engine::cmd {

Result<Json> auto_reply_get(Engine& e, AccountArg a);
Result<SettingSaved> auto_reply_set(Engine& e, AutoReplyArg a);

}  // namespace engine::cmd
}  // namespace velmio
