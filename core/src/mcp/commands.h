// The agent-access commands of the settings screen: the activity log, read and cleared, and the
// outside AI apps, listed, connected and disconnected.
#pragma once

#include <vector>

#include "base/error.h"
#include "mcp/apps.h"
#include "model/read.h"
#include "services/args.h"
#include "store/activity.h"

namespace velmio {

struct Services;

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

}  // namespace mcp::cmd
}  // namespace velmio
