// The settings screen's view of the outside AI apps: the command they run to reach this program,
// which known apps are here and connected, the setup text for any other app, and the last tool
// use. Threads: any.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "connections/connections.h"
#include "model/read.h"

namespace velmio {

struct Services;

namespace connections {
const std::array<rd::Field<AppLink>, 4>& record_fields(AppLink*);
inline std::string_view record_name(AppLink*) { return "AppLink"; }
}  // namespace connections

namespace mcp {

// The answer of "mcp_status", "mcp_connect" and "mcp_disconnect".
struct McpStatus {
  std::vector<connections::AppLink> apps;
  std::optional<std::string> last_used;  // "mcp_last_used" as stored; none until a tool was called
  std::string setup;
};
const std::array<rd::Field<McpStatus>, 3>& record_fields(McpStatus*);
inline std::string_view record_name(McpStatus*) { return "McpStatus"; }

// The running executable's full path (ill-formed UTF-8 as U+FFFD), which an AI app runs with
// "--mcp"; CoreError::Invalid with the system's text when it can't be told.
[[nodiscard]] Result<std::string> mcp_command();

// Where the apps' files and desktop entries are looked for: the host's home and application
// folders, fixed when the engine was made.
connections::Places places(const Services& s);

// The known apps present here with their state, the setup text and the last use.
[[nodiscard]] Result<McpStatus> mcp_status(const Services& s);

}  // namespace mcp
}  // namespace velmio
