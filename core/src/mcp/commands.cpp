// The handlers of the agent-access commands: one call each.
#include "mcp/commands.h"

#include "services/services.h"

namespace velmio::mcp::cmd {

Result<std::vector<store::ActivityRow>> agent_activity(const Services& s) { return store::list_activity(s.store); }

Result<Json> agent_activity_clear(const Services& s) {
  if (auto done = store::clear_activity(s.store); !done) return fail(done.error());
  return Json::object();
}

}  // namespace velmio::mcp::cmd
