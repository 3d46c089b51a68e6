// Desktop notifications: the engine's alert hook (`show_alert`), posting through the desktop's
// notification service (org.freedesktop.Notifications, through libnotify), the alert tones, and
// a click on a notification, which brings the main window forward on its conversation.
//
// The service is told the sound to play ("sound-file" or "sound-name") when it lists the
// capability "sound"; otherwise it is asked for silence and the shell plays the same sound itself
// through libcanberra. The body is escaped as markup when the service reads markup, so nothing a
// sender wrote can become bold text, a link or a picture the service would fetch.
//
// Threads: `show_alert` and `show` run on any thread (they read settings and write the tone file
// there, then post on the main thread); everything else is main thread only, except
// `take_clicked` and the test clock, which any thread may use.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "classify/alerts.h"

namespace velmio {
class Engine;
}

namespace velmio::shell {
struct App;
}

namespace velmio::shell::banners {

// The alert hook: the text beside the tray icon (setting "alert_menu_bar" "on", or unreadable),
// then one notification with the tone of "alert_tone" when the alert sounds. While the app is
// locked both show only `locked_alert`. Never fails; a posting error is written on standard error.
void show_alert(Engine& engine, const Alert& alert);

// Posts one notification: `tone` given and the first sounding one in 2 seconds: that tone's
// sound, else silent. `data_dir` holds the "sounds" folder our own tones are written to.
void show(const std::string& title, const std::string& subtitle, const std::string& body,
          const std::optional<AlertTarget>& opens, const std::optional<std::string>& tone,
          const std::filesystem::path& data_dir);

// At start-up, before the main window is made: the notification library set up, the service's
// capabilities read (and read again whenever its bus name changes owner), and clicks taken from
// now on. Writes "notification permission failed: " and the error on standard error when the
// library can't be set up.
void ask(App& app);

// A click: the target kept for `clicked_banner` (also when there is none), the main window shown,
// and "banner-clicked" sent to every window.
void open_from_banner(App& app, std::optional<AlertTarget> target);

// Command "clicked_banner": the target of the last click, taken out (so asked once).
std::optional<AlertTarget> take_clicked();

// Command "preview_alert_tone": plays the tone once on a short thread of its own, without the
// 2-second rule; a name that is not one of the five tones plays nothing. Returns at once.
void preview(std::string_view tone, const std::filesystem::path& data_dir);

// The bytes of our own tone "Chime", "Glass", "Keys" or "Marimba"; empty for any other name.
std::span<const unsigned char> tone_bytes(std::string_view own);

// Writes our own tone to `<data_dir>/sounds/Tobri <own>.wav` unless a file of the same size is
// there (through a temporary file and a rename: never a partial file). The path, or none when
// the write failed.
std::optional<std::filesystem::path> tone_file(const std::filesystem::path& data_dir, std::string_view own);

// Test builds: the shell's clock (whole seconds for the 2-second rule) moves only with
// `advance_test_clock`, and sounds are recorded instead of played: a file's path, or a theme
// sound's name, in the order played.
void advance_test_clock(std::int64_t ms);
std::vector<std::string> test_tones();

}  // namespace velmio::shell::banners
