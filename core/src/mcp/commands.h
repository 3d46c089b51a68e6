// The agent-access commands of the settings screen (the activity log, read and cleared, and the
// outside AI apps, listed, connected and disconnected) and of the approval dialog (the next email
// an AI app waits to send, and the user's answer to it).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mcp/apps.h"
#include "mcp/sends.h"
#include "model/read.h"
#include "services/args.h"
#include "store/activity.h"

namespace velmio {

struct Services;

namespace mcp {

// The user's answer to an email an AI app waits to send: "send" true sends it, false declines it.
struct McpSendDecision {
  std::string id;
  bool send = false;
};
const std::array<rd::Field<McpSendDecision>, 2>& record_fields(McpSendDecision*);
inline std::string_view record_name(McpSendDecision*) { return "McpSendDecision"; }

}  // namespace mcp

namespace mcp::cmd {

// The log's rows, newest first (store::list_activity).
Result<std::vector<store::ActivityRow>> agent_activity(const Services& s);
// Empties the log; answers {}.
Result<Json> agent_activity_clear(const Services& s);

Result<McpStatus> mcp_status(const Services& s);
// Connects the app, then turns agent access on ("mcp_on"; a file already written stays written
// when that fails), then answers the status.
Result<McpStatus> mcp_connect(const Services& s, AiAppArg a);
// Disconnects the app and answers the status; "mcp_on" stays as it is.
Result<McpStatus> mcp_disconnect(const Services& s, AiAppArg a);

// The oldest email waiting for the user's answer, at once or within the long poll's wait; null
// without one (writing.h).
Result<Json> mcp_send_next(const Services& s, Sends& sends);
// Sends or declines the waiting email; {"ok": true} (writing.h).
Result<Json> mcp_send_decide(const Services& s, Sends& sends, McpSendDecision a);

}  // namespace mcp::cmd
}  // namespace velmio
