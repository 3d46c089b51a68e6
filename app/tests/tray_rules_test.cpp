/*
 * Checks the tray's decisions as plain functions and one small state machine, without a desktop.
 * Tables cover where the panel opens, what the menu items do to the windows, which separators
 * stay, and the badge and travel rules. The icon test drives MenuBarIcon with a recording view and
 * a clock moved by hand, so the order of calls and the elapsed time decide what it shows.
 */
#include "shell/tray_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmio::shell {
namespace {

TEST(PanelPlace, CentredUnderThePointerAndKeptInsideTheMonitor) {
  struct Case {
    const char* name;
    Point pointer;
    Rect monitor;
    Point expected;
  };
  const Rect wide{0, 0, 1440, 900};
  const Rect second{1440, 0, 1920, 1080};  // right of the first monitor
  // The numbers follow from a panel 400 wide and 560 high with a margin of 6. Centred, x is 700 -
  // 200 = 500; the right limit is 1440 - 6 - 400 = 1034. Below the pointer the panel fits down to
  // y = 900 - 6 - 560 = 334. From 335 it goes above, where 335 - 560 is negative and is held at 6,
  // while 880 gives 320.
  const Case cases[] = {
      {"centred", {700, 30}, wide, {500, 30}},
      {"icon at the right end of a 1440-wide monitor", {1439, 24}, wide, {1034, 24}},
      {"just inside the right clamp", {1234, 30}, wide, {1034, 30}},
      {"near the left edge", {50, 30}, wide, {6, 30}},
      {"top-left corner: both margins", {0, 0}, wide, {6, 6}},
      {"second monitor, right end", {3359, 10}, second, {3354 - 400, 10}},
      {"second monitor, left end", {1445, 10}, second, {1446, 10}},
      {"fits exactly above the bottom margin", {700, 900 - 6 - 560}, wide, {500, 334}},
      {"one pixel more: above the pointer, held at the top margin", {700, 335}, wide, {500, 6}},
      {"bottom panel: above the pointer", {700, 880}, wide, {500, 320}},
      {"pointer at the bottom edge", {700, 899}, wide, {500, 339}},
      {"a monitor too short: its top margin", {700, 300}, {0, 0, 1440, 500}, {500, 6}},
  };
  for (const auto& c : cases) {
    const Point got = place_panel(c.pointer, c.monitor);
    EXPECT_EQ(got, c.expected) << c.name << ": got " << got.x << "," << got.y;
  }
}

TEST(TrayMenu, WhatEachItemDoesToTheWindows) {
  // Noting what had the focus: the main window's note stays as it was while the panel had it.
  struct Note {
    InFront before;
    bool panel_active;
    bool main_active;
    InFront noted;
  };
  // While the panel is active the main window's earlier note is carried over, so {false, true}
  // becomes {true, true}. Otherwise both notes take the current state.
  const Note notes[] = {
      {{false, false}, false, false, {false, false}}, {{false, false}, false, true, {false, true}},
      {{false, true}, false, false, {false, false}},  {{false, true}, true, false, {true, true}},
      {{false, false}, true, false, {true, false}},   {{true, true}, false, true, {false, true}},
  };
  for (const auto& n : notes) {
    EXPECT_EQ(note_in_front(n.before, n.panel_active, n.main_active), n.noted)
        << n.before.panel << n.before.main << " " << n.panel_active << n.main_active;
  }

  struct Case {
    const char* name;
    InFront in_front;
    bool main_shown;
    PanelSteps panel;  // the panel item's steps
    bool main_hides;   // the main window item hides it (else shows it)
  };
  // The first panel step needs the main window noted in front and still shown, the second needs
  // the panel in front, and the third needs both. The main item hides its window only if that
  // window is shown and in front without the panel.
  const Case cases[] = {
      {"nothing of ours in front", {false, false}, true, {false, false, false}, false},
      {"main in front", {false, true}, true, {true, false, false}, true},
      {"main noted in front but hidden since", {false, true}, false, {false, false, false}, false},
      {"panel in front", {true, false}, true, {false, true, false}, false},
      {"panel in front over the main window", {true, true}, true, {true, true, true}, false},
      {"panel in front, main hidden", {true, true}, false, {false, true, false}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(panel_item(c.in_front, c.main_shown), c.panel) << c.name;
    EXPECT_EQ(main_item_hides(c.in_front, c.main_shown), c.main_hides) << c.name;
  }
}

TEST(ContextMenu, SeparatorRules) {
  struct Case {
    const char* menu;  // "i" an item, "-" a separator
    const char* kept;  // the menu afterwards
  };
  // A separator stays only between two items: those at the ends go and a run shrinks to one.
  // "--i---i--" therefore becomes "i-i".
  const Case cases[] = {
      {"", ""},
      {"-", ""},
      {"---", ""},
      {"i", "i"},
      {"-i", "i"},
      {"i-", "i"},
      {"-i-", "i"},
      {"i-i", "i-i"},
      {"i--i", "i-i"},
      {"--i---i--", "i-i"},
      {"i-i-i", "i-i-i"},
      {"i-ii--i-", "i-ii-i"},
  };
  for (const auto& c : cases) {
    const std::string menu = c.menu;
    std::vector<bool> is_separator;
    for (char ch : menu) is_separator.push_back(ch == '-');
    const auto kept = separators_kept(is_separator);
    // Stops here on a wrong length, because the loop below indexes the answer by position in the
    // menu.
    ASSERT_EQ(kept.size(), menu.size()) << c.menu;
    std::string after;
    for (std::size_t i = 0; i < menu.size(); ++i)
      if (kept[i]) after += menu[i];
    EXPECT_EQ(after, c.kept) << "menu \"" << c.menu << "\"";
  }
}

TEST(Badge, TextAndTravel) {
  // Zero and negative counts give no text, and from 100 on the text stays "99+" however large the
  // count is.
  const std::pair<std::int64_t, const char*> counts[] = {
      {-3, ""}, {0, ""}, {1, "1"}, {7, "7"}, {99, "99"}, {100, "99+"}, {150, "99+"}, {INT64_MAX, "99+"},
  };
  for (const auto& [count, text] : counts) EXPECT_EQ(badge_text(count), text) << count;

  // Runs past both travel buttons to show that their neighbours do nothing.
  for (unsigned button = 1; button <= 12; ++button) {
    const auto travel = travel_for_button(button);
    if (button == 8) {
      EXPECT_EQ(travel, "back");
    } else if (button == 9) {
      EXPECT_EQ(travel, "forward");
    } else {
      EXPECT_FALSE(travel) << button;
    }
  }
  // The sign alone picks the direction, so even half a unit counts, and zero is no swipe.
  EXPECT_EQ(travel_for_swipe(12.5), "back");
  EXPECT_EQ(travel_for_swipe(-0.5), "forward");
  EXPECT_FALSE(travel_for_swipe(0));
}

// Records what the icon was told, as its state after each call.
struct RecordedView final : IconView {
  bool visible = false;
  std::string text;
  std::int64_t count = -1;  // -1: never drawn
  // Counts the calls, so a redraw with an unchanged number is noticed too.
  int drawings = 0;
  void set_visible(bool v) override { visible = v; }
  void set_text(const std::string& t) override { text = t; }
  void set_count(std::int64_t c) override {
    count = c;
    ++drawings;
  }
};

TEST(MenuBarIcon, AlertTextsGiveWayToTheCountAfterTheNewestOne) {
  using std::chrono::milliseconds;
  // The view and the clock are declared before the icon that uses them, so they are destroyed
  // after it.
  RecordedView view;
  ManualTimers clock;
  MenuBarIcon icon(view, clock);
  icon.set_visible(true);
  icon.set_count(7);
  EXPECT_EQ(view.count, 7);
  EXPECT_EQ(view.text, "");

  icon.show_text("New mail from Ann");
  EXPECT_EQ(view.text, "New mail from Ann");
  EXPECT_EQ(view.count, 0) << "the badge goes while a text is shown";
  // The second text arrives at 3 s and starts its own 5 s, so the end moves from 5 s to 8 s.
  clock.advance(milliseconds(3000));
  icon.show_text("New mail from Bo");
  EXPECT_EQ(view.text, "New mail from Bo");

  // The count changes and the icon is shown again during the text: neither brings the count back.
  const int drawings = view.drawings;
  icon.set_count(150);
  icon.set_visible(true);
  EXPECT_EQ(view.drawings, drawings);
  EXPECT_EQ(view.text, "New mail from Bo");

  // The first text's time runs out here and must not clear the second text.
  clock.advance(milliseconds(2000));  // 5 s after the first alert
  EXPECT_TRUE(icon.showing_text());
  EXPECT_EQ(view.text, "New mail from Bo");
  clock.advance(milliseconds(2999));
  EXPECT_EQ(view.text, "New mail from Bo");
  clock.advance(milliseconds(1));  // 5 s after the second
  EXPECT_FALSE(icon.showing_text());
  EXPECT_EQ(view.text, "");
  // The count set during the text was kept and is drawn once the text ends.
  EXPECT_EQ(view.count, 150);

  // Hidden, the icon keeps its count; shown again it draws it.
  icon.set_visible(false);
  EXPECT_FALSE(view.visible);
  icon.set_count(0);
  icon.set_visible(true);
  EXPECT_TRUE(view.visible);
  EXPECT_EQ(view.count, 0);
}

}  // namespace
}  // namespace velmio::shell
