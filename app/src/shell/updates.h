// The update commands of the shell and the restart into a new version. Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/app_rules.h"

namespace velmio::shell {

struct Launch;

// Where updates come from: the build's settings; test builds may take others from the command
// line (nothing a release build reads can change them).
struct UpdateSource {
  std::string feed_base;
  std::string key_line;
  std::string extra_ca_pem;
  bool allow_loopback_http = false;
};
UpdateSource update_source(const Launch& launch);

Checked<void> cmd_update_check(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_update_install(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_update_forget(ShellWindow& w, const Json& args, const Reply& reply);

// After GTK's clean-up: when an installed update asked for a restart, replaces the process
// image with <root>/current/bin/velmio and the original arguments (the same process, so the
// single-instance name is free for the new image). Returns only when no restart was asked; an
// exec that fails writes one line and ends the process with status 1.
void restart_if_asked(const std::vector<std::string>& arguments);

}  // namespace velmio::shell
