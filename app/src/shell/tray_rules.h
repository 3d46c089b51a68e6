// The decisions behind the tray icon, the panel and the main window's input, kept free of GTK so
// that each can be checked on its own: where the panel opens, what the tray menu's items do to the
// windows, which context-menu separators go, the badge's text, which mouse buttons and swipes mean back and forward, and when an alert text
// beside the icon gives way to the count again.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmio::shell {

// ---------------------------------------------------------------- the panel's place

inline constexpr int kPanelWidth = 400;
inline constexpr int kPanelHeight = 560;
// How far the panel stays inside the monitor's edges.
inline constexpr int kPanelMargin = 6;

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The panel's top-left corner (logical pixels) for a pointer at `pointer` on `monitor`: centred
// under the pointer, kept kPanelMargin inside the left and right edges; its top at the pointer,
// or its bottom at the pointer when it would run off the bottom edge, and never above the top
// margin.
Point place_panel(Point pointer, Rect monitor);

// ---------------------------------------------------------------- the tray menu's items

// Which window had the focus just before the tray menu opened (opening the menu takes it).
struct InFront {
  bool panel = false;
  bool main = false;
  bool operator==(const InFront&) const = default;
};

// Noted as the menu opens: whether the panel is active and, only when it is not, whether the main
// window is (with the panel in front, the main window's note is left as it was).
InFront note_in_front(InFront before, bool panel_active, bool main_active);

// The panel item's steps. The main window counts as in front only while it is shown.
struct PanelSteps {
  bool raise_main = false;  // first, the main window goes back on top (without the focus)
  bool hide_panel = false;  // the panel had the focus: hidden; else placed by the pointer and shown
  bool focus_main = false;  // after hiding the panel, the main window gets the focus back
  bool operator==(const PanelSteps&) const = default;
};
PanelSteps panel_item(InFront in_front, bool main_shown);

// The main window item: hides the main window when it had the focus (true), else shows it.
bool main_item_hides(InFront in_front, bool main_shown);

// ---------------------------------------------------------------- the context menu

// Which entries of a menu stay, given which are separators: every separator with another
// separator (or the end of the menu) below it goes, and so does a separator left at the top.
// The menu never starts or ends with a separator and never shows two in a row.
std::vector<bool> separators_kept(const std::vector<bool>& is_separator);

// ---------------------------------------------------------------- badge and travel

// The count drawn on the tray icon: empty below 1 (no badge), the number below 100, else "99+".
std::string badge_text(std::int64_t count);

// "back" for mouse button 8, "forward" for 9; no travel for any other button.
std::optional<std::string_view> travel_for_button(unsigned button);
// A horizontal swipe: fingers moving right (dx > 0) go back, left go forward; no movement, none.
std::optional<std::string_view> travel_for_swipe(double dx);

// ---------------------------------------------------------------- the icon's two modes

// Runs a function once after a delay, on the main thread. The app uses GLib's timers; tests and
// test builds a clock they move by hand.
class Timers {
 public:
  virtual ~Timers() = default;
  virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

// A clock that moves only when told: `advance` runs, in order of their due time, the timers
// that fall due.
class ManualTimers final : public Timers {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override;
  void advance(std::chrono::milliseconds by);

 private:
  std::chrono::milliseconds now_{0};
  std::multimap<std::chrono::milliseconds, std::function<void()>> due_;
};

// What the icon shows, set by MenuBarIcon (the tray draws it).
class IconView {
 public:
  virtual ~IconView() = default;
  virtual void set_visible(bool visible) = 0;
  // The text beside the icon; empty: none.
  virtual void set_text(const std::string& text) = 0;
  // The icon with the badge of `count` (below 1: no badge).
  virtual void set_count(std::int64_t count) = 0;
};

inline constexpr std::chrono::milliseconds kAlertShownFor{5000};

// The icon's two modes. Count mode: no text, the badge of the unread count. Text mode: an alert's
// text and no badge, from each alert until kAlertShownFor after the newest one. Each alert takes
// its number with one atomic increment, and only the timer of the newest alert turns the counter
// back to 0 (compare-and-swap) and brings the count back, so an alert within the time keeps the
// text. Members, the view's calls and the timers run on the main thread; `showing_text` may be
// read from any thread.
class MenuBarIcon {
 public:
  MenuBarIcon(IconView& view, Timers& timers) : view_(view), timers_(timers) {}

  // The unread count: drawn at once in count mode, kept for later in text mode.
  void set_count(std::int64_t count);
  // Shows or hides the icon; shown in count mode, it draws the count again.
  void set_visible(bool visible);
  // An alert's text beside the icon for kAlertShownFor.
  void show_text(const std::string& text);

  bool showing_text() const { return showing_.load(std::memory_order_relaxed) != 0; }
  std::int64_t count() const { return count_; }

 private:
  void show_count();

  IconView& view_;
  Timers& timers_;
  std::int64_t count_ = 0;
  // 0: count mode; otherwise the number of the alert whose text is shown.
  std::atomic<unsigned> showing_{0};
};

}  // namespace velmio::shell
