// The outside AI apps as the settings screen sees them.
#include "mcp/apps.h"

#include <linux/limits.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd.h"
#include "base/utf8.h"
#include "services/host.h"
#include "services/services.h"
#include "store/settings.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<connections::AppLink>, 4>& connections::record_fields(AppLink*) {
  static const std::array f{
      field<&AppLink::id>("id", P::Required),
      field<&AppLink::name>("name", P::Required),
      field<&AppLink::link>("link", P::Required),
      field<&AppLink::after>("after", P::Required),
  };
  return f;
}

const std::array<rd::Field<mcp::McpStatus>, 3>& mcp::record_fields(McpStatus*) {
  static const std::array f{
      field<&McpStatus::apps>("apps", P::Required),
      field<&McpStatus::last_used>("last_used", P::Optional),
      field<&McpStatus::setup>("setup", P::Required),
  };
  return f;
}

namespace mcp {

Result<std::string> mcp_command() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return fail(CoreError::invalid(fd::error_text(errno)));
  // A full buffer may be a path cut short: no path is better than a wrong one.
  if (static_cast<std::size_t>(n) >= path.size()) return fail(CoreError::invalid(fd::error_text(ENAMETOOLONG)));
  path.resize(static_cast<std::size_t>(n));
  return utf8::repaired(path);
}

connections::Places places(const Services& s) { return connections::Places{s.host.home_dir, s.host.application_dirs}; }

Result<McpStatus> mcp_status(const Services& s) {
  auto command = mcp_command();
  if (!command) return fail(command.error());
  auto last_used = store::setting(s.store, "mcp_last_used");
  if (!last_used) return fail(last_used.error());
  return McpStatus{connections::list(places(s), *command), std::move(*last_used), connections::setup_text(*command)};
}

}  // namespace mcp
}  // namespace velmio
