// The tray icon: a StatusNotifierItem (libayatana-appindicator3) titled "Velmio" with a drawn
// monochrome icon, the unread-count badge, the alert text beside it, and its menu (panel toggle,
// main-window toggle, "Quit"); a middle click on the icon toggles the panel. Also the taskbar launcher's count, which follows the
// same number as the badge.
//
// Without a tray host (no StatusNotifierWatcher on the bus) nothing fails: the library registers
// the icon when a watcher appears. Main thread only.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/tray_rules.h"

namespace velmio::shell {

struct TrayActions {
  // The menu is about to open: what is in front now is what its items act on.
  std::function<void()> menu_opening;
  // The items; `time` is the activation's timestamp (0 when unknown).
  std::function<void(std::uint32_t time)> toggle_panel;
  std::function<void(std::uint32_t time)> toggle_main;
  std::function<void()> open_settings;
  std::function<void()> quit;
};

class Tray {
 public:
  // `timers` brings the count back after an alert text; it outlives the tray.
  Tray(TrayActions actions, Timers& timers, GDBusConnection* session, bool visible);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // The unread count: the badge (unless an alert text is shown) and the launcher's count.
  void set_count(std::int64_t count);
  void set_visible(bool visible);
  // An alert's text beside the icon for five seconds.
  void show_text(const std::string& text);

  struct Parts;

 private:
  std::unique_ptr<Parts> parts_;
};

// GLib's timers on the main loop.
std::unique_ptr<Timers> main_loop_timers();

// The folder of the drawn icons: "tray" in a 0700 folder of ours under the user's runtime folder,
// created when missing. Empty when it can't be made ours (another owner, a link, other access).
std::string tray_icon_folder();

}  // namespace velmio::shell
