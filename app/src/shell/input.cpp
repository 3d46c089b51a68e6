#include "shell/input.h"

#include <cstdio>
#include <string>
#include <vector>

#include "shell/tray_rules.h"

namespace velmio::shell {

namespace {

bool unwanted(WebKitContextMenuAction action, bool inspector) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return true;
    case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
      return !inspector;
    default:
      return false;
  }
}

// "go-back,-,copy": each item's action, "-" for a separator.
std::string describe(WebKitContextMenu* menu) {
  static GEnumClass* actions = G_ENUM_CLASS(g_type_class_ref(WEBKIT_TYPE_CONTEXT_MENU_ACTION));
  std::string text;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    if (!text.empty()) text += ",";
    if (webkit_context_menu_item_is_separator(item)) {
      text += "-";
      continue;
    }
    const GEnumValue* v = g_enum_get_value(actions, webkit_context_menu_item_get_stock_action(item));
    text += v != nullptr ? v->value_nick : "?";
  }
  return text;
}

struct MenuOptions {
  bool inspector;
  bool report;
};

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer data) {
  const auto& options = *static_cast<MenuOptions*>(data);
  if (options.report) std::fprintf(stderr, "context menu offered: %s\n", describe(menu).c_str());
  std::vector<WebKitContextMenuItem*> items;
  for (GList* l = webkit_context_menu_get_items(menu); l != nullptr; l = l->next)
    items.push_back(WEBKIT_CONTEXT_MENU_ITEM(l->data));
  std::vector<WebKitContextMenuItem*> left;
  for (auto* item : items) {
    if (!webkit_context_menu_item_is_separator(item) &&
        unwanted(webkit_context_menu_item_get_stock_action(item), options.inspector)) {
      webkit_context_menu_remove(menu, item);
    } else {
      left.push_back(item);
    }
  }
  std::vector<bool> is_separator;
  for (auto* item : left) is_separator.push_back(webkit_context_menu_item_is_separator(item) == TRUE);
  const auto kept = separators_kept(is_separator);
  for (std::size_t i = 0; i < left.size(); ++i)
    if (!kept[i]) webkit_context_menu_remove(menu, left[i]);
  if (options.report) {
    std::fprintf(stderr, "context menu shown: %s\n", describe(menu).c_str());
    std::fflush(stderr);
  }
  return webkit_context_menu_get_n_items(menu) == 0;  // an empty menu is not shown
}

struct Travel {
  std::function<void(std::string_view)> emit;
  double swipe_dx = 0;
};

gboolean on_button(GtkWidget*, GdkEventButton* event, gpointer data) {
  const auto direction = travel_for_button(event->button);
  if (!direction) return FALSE;
  if (event->type == GDK_BUTTON_RELEASE) static_cast<Travel*>(data)->emit(*direction);
  return TRUE;  // presses and releases of 8 and 9 stay away from the page
}

gboolean on_swipe(GtkWidget*, GdkEvent* event, gpointer data) {
  if (event->type != GDK_TOUCHPAD_SWIPE) return FALSE;
  auto& travel = *static_cast<Travel*>(data);
  const auto& swipe = event->touchpad_swipe;
  switch (swipe.phase) {
    case GDK_TOUCHPAD_GESTURE_PHASE_BEGIN:
      travel.swipe_dx = 0;
      break;
    case GDK_TOUCHPAD_GESTURE_PHASE_UPDATE:
      travel.swipe_dx += swipe.dx;
      break;
    case GDK_TOUCHPAD_GESTURE_PHASE_END:
      if (const auto direction = travel_for_swipe(travel.swipe_dx)) {
        travel.emit(*direction);
        return TRUE;
      }
      return FALSE;
    case GDK_TOUCHPAD_GESTURE_PHASE_CANCEL:
      travel.swipe_dx = 0;
      break;
  }
  return FALSE;
}

constexpr const char* kPressKey = "velmio-press";

}  // namespace

void tidy_context_menus(WebKitWebView* view, bool inspector, bool report) {
  g_signal_connect_data(view, "context-menu", G_CALLBACK(on_context_menu), new MenuOptions{inspector, report},
                        [](gpointer p, GClosure*) { delete static_cast<MenuOptions*>(p); }, GConnectFlags{});
}

void go_back_and_forward(WebKitWebView* view, std::function<void(std::string_view)> travel) {
  auto* state = new Travel{std::move(travel)};
  g_object_set_data_full(G_OBJECT(view), "velmio-travel", state, [](gpointer p) { delete static_cast<Travel*>(p); });
  gtk_widget_add_events(GTK_WIDGET(view), GDK_TOUCHPAD_GESTURE_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button), state);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button), state);
  g_signal_connect(view, "event", G_CALLBACK(on_swipe), state);
}

void remember_presses(WebKitWebView* view) {
  g_signal_connect(view, "button-press-event", G_CALLBACK(+[](GtkWidget* w, GdkEventButton* event, gpointer) -> gboolean {
                     if (event->button == 1 && event->type == GDK_BUTTON_PRESS) {
                       g_object_set_data_full(G_OBJECT(w), kPressKey, gdk_event_copy(reinterpret_cast<GdkEvent*>(event)),
                                              [](gpointer e) { gdk_event_free(static_cast<GdkEvent*>(e)); });
                     }
                     return FALSE;
                   }),
                   nullptr);
}

bool drag_from_the_press(GtkWindow* window, WebKitWebView* view) {
  const auto* press = static_cast<const GdkEventButton*>(g_object_get_data(G_OBJECT(view), kPressKey));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (press == nullptr || gdk_window == nullptr) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk_window)));
  GdkModifierType mask{};
  gdk_window_get_device_position(gdk_window, pointer, nullptr, nullptr, &mask);
  if ((mask & GDK_BUTTON1_MASK) == 0) return false;
  gtk_window_begin_move_drag(window, 1, static_cast<gint>(press->x_root), static_cast<gint>(press->y_root), press->time);
  return true;
}

}  // namespace velmio::shell
