#include "shell/tray_rules.h"

#include <algorithm>

namespace velmio::shell {

Point place_panel(Point pointer, Rect monitor) {
  const int right = monitor.x + monitor.width - kPanelWidth - kPanelMargin;
  const int left = std::max(std::min(pointer.x - kPanelWidth / 2, right), monitor.x + kPanelMargin);
  const int bottom = monitor.y + monitor.height - kPanelMargin;
  int top = pointer.y + kPanelHeight <= bottom ? pointer.y : pointer.y - kPanelHeight;
  // A monitor too short for the panel: its top margin wins.
  top = std::max(top, monitor.y + kPanelMargin);
  return {left, top};
}

InFront note_in_front(InFront before, bool panel_active, bool main_active) {
  if (panel_active) return {true, before.main};
  return {false, main_active};
}

PanelSteps panel_item(InFront in_front, bool main_shown) {
  const bool main = in_front.main && main_shown;
  return {main, in_front.panel, in_front.panel && main};
}

bool main_item_hides(InFront in_front, bool main_shown) { return in_front.main && main_shown && !in_front.panel; }

std::vector<bool> separators_kept(const std::vector<bool>& is_separator) {
  std::vector<bool> kept(is_separator.size(), true);
  // From the bottom up: the place below the last entry counts as a separator.
  bool separator_below = true;
  for (std::size_t i = is_separator.size(); i-- > 0;) {
    if (is_separator[i] && separator_below) {
      kept[i] = false;
      continue;
    }
    separator_below = is_separator[i];
  }
  for (std::size_t i = 0; i < is_separator.size(); ++i) {
    if (!kept[i]) continue;
    if (is_separator[i]) kept[i] = false;
    break;
  }
  return kept;
}

std::string badge_text(std::int64_t count) {
  if (count < 1) return "";
  if (count < 100) return std::to_string(count);
  return "99+";
}

std::optional<std::string_view> travel_for_button(unsigned button) {
  if (button == 8) return "back";
  if (button == 9) return "forward";
  return std::nullopt;
}

std::optional<std::string_view> travel_for_swipe(double dx) {
  if (dx > 0) return "back";
  if (dx < 0) return "forward";
  return std::nullopt;
}

void ManualTimers::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  due_.emplace(now_ + delay, std::move(fn));
}

void ManualTimers::advance(std::chrono::milliseconds by) {
  const auto until = now_ + by;
  // A timer may set another one; it runs in this advance when it falls due within it.
  while (!due_.empty() && due_.begin()->first <= until) {
    const auto first = due_.begin();
    now_ = first->first;
    auto fn = std::move(first->second);
    due_.erase(first);
    fn();
  }
  now_ = until;
}

void MenuBarIcon::set_count(std::int64_t count) {
  count_ = count;
  if (!showing_text()) show_count();
}

void MenuBarIcon::set_visible(bool visible) {
  view_.set_visible(visible);
  if (visible && !showing_text()) show_count();
}

void MenuBarIcon::show_text(const std::string& text) {
  const unsigned n = showing_.fetch_add(1, std::memory_order_relaxed) + 1;
  view_.set_count(0);
  view_.set_text(text);
  timers_.after(kAlertShownFor, [this, n]() {
    unsigned expected = n;
    if (showing_.compare_exchange_strong(expected, 0, std::memory_order_relaxed)) show_count();
  });
}

void MenuBarIcon::show_count() {
  view_.set_text("");
  view_.set_count(count_);
}

}  // namespace velmio::shell
