// The agent-access commands of the settings screen: the activity log, read and cleared.
#pragma once

#include <vector>

#include "base/error.h"
#include "model/read.h"
#include "store/activity.h"

namespace velmio {

struct Services;

namespace mcp::cmd {

// The log's rows, newest first (store::list_activity).
Result<std::vector<store::ActivityRow>> agent_activity(const Services& s);
// Empties the log; answers {}.
Result<Json> agent_activity_clear(const Services& s);

}  // namespace mcp::cmd
}  // namespace velmio
