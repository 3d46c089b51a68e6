// The desktop app: picks its mode from the command line before any GLib object exists, indexes the
// embedded front end (its files are unpacked as the page asks for them), then runs the GTK
// application.
//
//   velmio [--background]     the app; with --background the main window starts hidden
//   velmio --mcp              the stdio bridge an outside AI app starts: relays its lines to the
//                             running app's MCP socket (status 0 at the end of either side; 1 with
//                             the reason on standard error when the app isn't open or a side fails)
//
// Other arguments are ignored: GApplication never sees them. Test builds also take
// "--snapshot FILE" (a PNG of the first screen, then quit) and WebKitWebDriver's "--automation".
#include <gdk/gdk.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <variant>

#include "host/folders.h"
#include "mcp/bridge.h"
#include "shell/app.h"
#include "shell/app_rules.h"
#include "shell/app_state.h"
#include "shell/assets.h"
#include "shell/read_ahead.h"

int main(int argc, char** argv) {
  // The instant every timing line counts from.
  (void)velmio::host::launched();
  using velmio::shell::Kind;
  velmio::shell::Launch launch;
  launch.kind = Kind::VELMIO_APP_KIND;
  bool bridge = false;
  // The program path counts as an argument too.
  for (int i = 0; i < argc; ++i) {
    const char* a = argv[i];
    launch.arguments.emplace_back(a);
    if (std::strcmp(a, "--mcp") == 0) bridge = true;
    if (std::strcmp(a, "--background") == 0) launch.background = true;
    if (launch.kind == Kind::Test) {
      if (std::strcmp(a, "--automation") == 0) launch.automation = true;
      if (std::strcmp(a, "--snapshot") == 0 && i + 1 < argc) launch.snapshot = argv[++i];
      if (std::strcmp(a, "--update-feed") == 0 && i + 1 < argc) launch.update_feed = argv[i + 1];
      if (std::strcmp(a, "--update-key") == 0 && i + 1 < argc) launch.update_key = argv[i + 1];
      if (std::strcmp(a, "--update-ca") == 0 && i + 1 < argc) launch.update_ca = argv[i + 1];
    }
  }
  if (bridge) {
    // Before any GLib object: the bridge is the whole process. Without a home folder there is no
    // socket to find, which reads as the app not being open.
    auto relayed = velmio::mcp::mcp_bridge(velmio::host::mcp_socket_path().value_or(std::filesystem::path()));
    if (relayed) return 0;
    std::fprintf(stderr, "%s\n", relayed.error().message().c_str());
    return 1;
  }

  // Before the read-ahead's thread: the environment is written while no other thread can read it.
  launch.gpu_drawing = velmio::shell::gpu_drawing_here();
  velmio::shell::choose_painter(launch.gpu_drawing);
  // The large libraries come from disk in one pass beside the rest of the start (read_ahead.h).
  velmio::shell::read_ahead_in_background();
  // Indexed, and its first page checked, before the event loop: a damaged table ends the program here.
  auto loaded = velmio::shell::AssetTable::load(velmio::shell::packed_assets());
  if (const auto* error = std::get_if<std::string>(&loaded)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 101;
  }
  // Placing the panel, keeping it above and on every workspace, and reading the pointer are X11
  // operations that Wayland leaves to the compositor: on a Wayland desktop the app runs on XWayland.
  velmio::shell::startup_mark("assets indexed");
  gdk_set_allowed_backends("x11");
  static const velmio::shell::AssetTable assets = std::move(std::get<velmio::shell::AssetTable>(loaded));
  velmio::shell::run_app(launch, assets);
}
