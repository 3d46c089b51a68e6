// The desktop application: one GtkApplication "com.brenic.zibbo" with the main window showing the
// embedded front end, the command bridge and the shell commands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "shell/assets.h"

namespace velmio::shell {

enum class Kind {
  Release,  // the program users get
  Dev,      // shows the development server's page under the dev policy, with the inspector
  Test,     // WebKit automation for WebKitWebDriver, --snapshot, and test-only commands
};

struct Launch {
  Kind kind = Kind::Release;
  bool background = false;                // "--background": the main window starts hidden
  bool automation = false;                // test builds: started by WebKitWebDriver
  std::optional<std::string> snapshot;    // test builds: write a PNG of the first screen and quit
  // Test builds: the update feed's base address, the update key and a CA file for the feed's
  // loopback server, in place of the build's.
  std::optional<std::string> update_feed;
  std::optional<std::string> update_key;
  std::optional<std::string> update_ca;
  std::vector<std::string> arguments;     // as the process got them, for a restart into an update
  bool gpu_drawing = true;                // whether the pages may draw with the GPU (gpu_drawing_here)
};

// Runs the application until it quits; never returns (the process ends with status 0 at once
// after GTK's clean-up, without waiting for command workers).
[[noreturn]] void run_app(const Launch& launch, const AssetTable& assets);

}  // namespace velmio::shell
