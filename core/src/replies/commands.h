// The command of written replies, "ai_write_reply" (assist/written_reply.h).
#pragma once

#include "assist/written_reply.h"
#include "base/error.h"

namespace velmio {

struct Services;

namespace replies::cmd {

// The reply written for the message: assist::ai_write_reply with the mailbox's body fetch
// (stored, or downloaded from the server) and style::style_for_drafts.
Result<WrittenReply> ai_write_reply(const Services& s, WriteReplyArg a);

}  // namespace replies::cmd
}  // namespace velmio
