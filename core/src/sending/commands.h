// The commands of sending: the argument record of "send_draft", the answer records (fields in
// commands.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "accounts/commands.h"
#include "base/error.h"
#include "model/read.h"
#include "sending/send.h"

namespace velmio {

struct Services;

struct SendArg {
  std::int64_t id = 0;
  bool force = false;        // send past a teammate's claim ("Send anyway")
  bool allow_plain = false;  // the user confirmed sending a reply to encrypted mail unencrypted
};

const std::array<rd::Field<SendArg>, 3>& record_fields(SendArg*);
// The names the command schema gives the records.
inline std::string_view record_name(SendArg*) { return "SendArg"; }

namespace sending {
// The answer records live with sending (send.h); their tables sit beside them for lookup.
const std::array<rd::Field<SendAnswer>, 3>& record_fields(SendAnswer*);
const std::array<rd::Field<SmtpCheck>, 3>& record_fields(SmtpCheck*);
inline std::string_view record_name(SendAnswer*) { return "SendAnswer"; }
inline std::string_view record_name(SmtpCheck*) { return "SmtpCheck"; }
}  // namespace sending

namespace sending::cmd {

// The draft marked as allowed to go out unencrypted when asked (the mark stays whatever the send
// does), then sent.
Result<SendAnswer> send_draft(const Services& s, SendArg a);
Result<SmtpCheck> check_smtp(const Services& s, AccountArg a);

}  // namespace sending::cmd
}  // namespace velmio
