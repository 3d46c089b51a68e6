// The handlers of the agent-access commands: one call each.
#include "mcp/commands.h"

#include "appsettings/settings.h"
#include "mcp/writing.h"
#include "services/services.h"

namespace velmio::mcp {

// Passes the agent-access commands on to the store, the AI app connections and the functions of
// namespace mcp, and declares that a send decision must carry both "id" and "send".
const std::array<rd::Field<McpSendDecision>, 2>& record_fields(McpSendDecision*) {
  static const std::array f{rd::field<&McpSendDecision::id>("id", rd::Presence::Required),
                            rd::field<&McpSendDecision::send>("send", rd::Presence::Required)};
  return f;
}

}  // namespace velmio::mcp

namespace velmio::mcp::cmd {

Result<std::vector<store::ActivityRow>> agent_activity(const Services& s) { return store::list_activity(s.store); }

Result<Json> agent_activity_clear(const Services& s) {
  if (auto done = store::clear_activity(s.store); !done) return fail(done.error());
  return Json::object();
}

// The mcp:: is needed: inside cmd the bare name finds this very function, which would call itself
// without end.
Result<McpStatus> mcp_status(const Services& s) { return mcp::mcp_status(s); }

Result<McpStatus> mcp_connect(const Services& s, AiAppArg a) {
  // Worked out before anything is written, so a failure here leaves the app's connection and
  // "mcp_on" untouched.
  auto command = mcp_command();
  if (!command) return fail(command.error());
  if (auto done = connections::connect(places(s), a.id, *command); !done) return fail(done.error());
  if (auto on = appsettings::set_app_setting(s, "mcp_on", "on"); !on) return fail(on.error());
  return mcp::mcp_status(s);
}

Result<McpStatus> mcp_disconnect(const Services& s, AiAppArg a) {
  auto command = mcp_command();
  if (!command) return fail(command.error());
  if (auto done = connections::disconnect(places(s), a.id, *command); !done) return fail(done.error());
  return mcp::mcp_status(s);
}

Result<Json> mcp_send_next(const Services& s, Sends& sends) { return mcp::mcp_send_next(s, sends); }

Result<Json> mcp_send_decide(const Services& s, Sends& sends, McpSendDecision a) {
  // Qualified for the same reason as mcp_status, and the record is unpacked into its two fields.
  return mcp::mcp_send_decide(s, sends, a.id, a.send);
}

}  // namespace velmio::mcp::cmd
