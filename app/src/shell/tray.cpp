#include "shell/tray.h"

#include <cairo.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>

#include "host/folders.h"

namespace velmio::shell {

namespace {

constexpr int kIconSize = 36;
constexpr const char* kLauncherPath = "/com/brenic/zibbo/LauncherEntry";

// Runs `fn` after `delay` on the main loop.
class GlibTimers final : public Timers {
 public:
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }
};

// A rounded rectangle path.
void rounded(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// The monochrome icon (an envelope, one light colour for dark and light panels alike), with the
// badge of `text` in its top-right corner unless the text is empty. Writes a PNG to `path`.
bool draw_icon(const std::string& path, const std::string& text) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kIconSize, kIconSize);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgba(cr, 0.92, 0.92, 0.92, 1);
  cairo_set_line_width(cr, 2.5);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  rounded(cr, 3.5, 9.5, 29, 20, 3);
  cairo_stroke(cr);
  cairo_move_to(cr, 5, 11.5);
  cairo_line_to(cr, 18, 21);
  cairo_line_to(cr, 31, 11.5);
  cairo_stroke(cr);
  if (!text.empty()) {
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 13);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text.c_str(), &ext);
    const double h = 18;
    const double w = std::min<double>(kIconSize, std::max(h, std::ceil(ext.width) + 8));
    const double x = kIconSize - w;
    cairo_set_source_rgb(cr, 0.90, 0.16, 0.16);
    rounded(cr, x, 0, w, h, h / 2);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, std::round(x + (w - ext.width) / 2 - ext.x_bearing),
                  std::round((h - ext.height) / 2 - ext.y_bearing));
    cairo_show_text(cr, text.c_str());
  }
  cairo_destroy(cr);
  const bool written = cairo_surface_write_to_png(surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return written;
}

// Removes the icons an earlier run left behind.
void remove_old_icons(const std::string& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("tray-") && name.ends_with(".png")) std::filesystem::remove(entry.path(), ec);
  }
}

}  // namespace

std::string tray_icon_folder() {
  const std::string folder = std::string(g_get_user_runtime_dir()) + "/" + host::kAppId + "-tray";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return "";
  if ((st.st_mode & 0777) != 0700 && chmod(folder.c_str(), 0700) != 0) return "";
  return folder;
}

// The indicator, its menu, the drawn icons and the two modes of MenuBarIcon.
struct Tray::Parts final : IconView {
  TrayActions actions;
  GDBusConnection* session = nullptr;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  std::string folder;
  std::string current;  // the file the icon shows now; removed when the next one is drawn
  unsigned drawn = 0;   // gives each drawing a new name: tray hosts keep icons by name
  guint filter = 0;
  gint64 about_to_show_at = 0;     // monotonic µs of the last AboutToShow for the whole menu
  std::uint32_t clicked_time = 0;  // the timestamp of the last item click the host sent
  std::unique_ptr<MenuBarIcon> icon;

  void set_visible(bool visible) override {
    app_indicator_set_status(indicator, visible ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  }
  void set_text(const std::string& text) override { app_indicator_set_label(indicator, text.c_str(), ""); }
  void set_count(std::int64_t count) override {
    if (folder.empty()) return;  // the plain icon of the desktop entry stays
    const std::string name = "tray-" + std::to_string(getpid()) + "-" + std::to_string(++drawn);
    const std::string path = folder + "/" + name + ".png";
    if (!draw_icon(path, badge_text(count))) {
      unlink(path.c_str());
      return;
    }
    app_indicator_set_icon_full(indicator, name.c_str(), "Velmio");
    if (!current.empty()) unlink(current.c_str());
    current = path;
  }
};

namespace {

// Sees the host's menu calls before the menu handles them: the moment the menu is about to open
// (what has the focus then is what the items act on, not what has it once the menu took it), the
// timestamp of a click, and the icon's secondary activation. Runs on GDBus's worker thread.
GDBusMessage* watch_menu_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
  const char* interface = g_dbus_message_get_interface(message);
  const char* member = g_dbus_message_get_member(message);
  // Ayatana's hosts send their own form with the click's timestamp.
  const bool secondary = g_strcmp0(interface, "org.kde.StatusNotifierItem") == 0 &&
                         (g_strcmp0(member, "SecondaryActivate") == 0 || g_strcmp0(member, "XAyatanaSecondaryActivate") == 0);
  if (!secondary && g_strcmp0(interface, "com.canonical.dbusmenu") != 0) return message;
  GVariant* body = g_dbus_message_get_body(message);
  enum { None, Opening, Opened, Clicked, Secondary } what = None;
  std::uint32_t time = 0;
  if (secondary) {
    what = Secondary;
    if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(u)"))) g_variant_get(body, "(u)", &time);
  } else if (g_strcmp0(member, "AboutToShow") == 0 && body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(i)"))) {
    gint32 id = -1;
    g_variant_get(body, "(i)", &id);
    if (id == 0) what = Opening;
  } else if (g_strcmp0(member, "Event") == 0 && body != nullptr &&
             g_variant_is_of_type(body, G_VARIANT_TYPE("(isvu)"))) {
    gint32 id = -1;
    const char* kind = nullptr;
    GVariant* detail = nullptr;
    g_variant_get(body, "(i&svu)", &id, &kind, &detail, &time);
    if (detail != nullptr) g_variant_unref(detail);
    if (id == 0 && g_strcmp0(kind, "opened") == 0) what = Opened;
    if (g_strcmp0(kind, "clicked") == 0) what = Clicked;
  }
  if (what == None) return message;
  struct Note {
    Tray::Parts* parts;
    int what;
    std::uint32_t time;
  };
  // Queued ahead of the call's own dispatch on the main loop, so it is seen first.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_HIGH,
      [](gpointer p) -> gboolean {
        const auto& note = *static_cast<Note*>(p);
        auto& parts = *note.parts;
        const gint64 now = g_get_monotonic_time();
        if (note.what == Opening) {
          parts.about_to_show_at = now;
          parts.actions.menu_opening();
        } else if (note.what == Secondary) {
          // A middle click on the icon: the panel toggle, without a menu to take the focus.
          parts.actions.menu_opening();
          parts.actions.toggle_panel(note.time);
        } else if (note.what == Opened) {
          // Hosts that ask AboutToShow first have noted it already.
          if (now - parts.about_to_show_at > G_USEC_PER_SEC) parts.actions.menu_opening();
        } else {
          parts.clicked_time = note.time;
        }
        return G_SOURCE_REMOVE;
      },
      new Note{static_cast<Tray::Parts*>(data), what, time}, [](gpointer p) { delete static_cast<Note*>(p); });
  return message;
}

GtkWidget* add_item(Tray::Parts& parts, const char* label, void (*act)(Tray::Parts&)) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_object_set_data(G_OBJECT(item), "velmio-act", reinterpret_cast<gpointer>(act));
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* it, gpointer p) {
                     auto* fn = reinterpret_cast<void (*)(Tray::Parts&)>(g_object_get_data(G_OBJECT(it), "velmio-act"));
                     // After the host's click has been seen (its timestamp), outside the menu's
                     // own handling.
                     struct Run {
                       Tray::Parts* parts;
                       void (*fn)(Tray::Parts&);
                     };
                     g_idle_add(
                         [](gpointer r) -> gboolean {
                           auto* run = static_cast<Run*>(r);
                           run->fn(*run->parts);
                           delete run;
                           return G_SOURCE_REMOVE;
                         },
                         new Run{static_cast<Tray::Parts*>(p), fn});
                   }),
                   &parts);
  gtk_menu_shell_append(GTK_MENU_SHELL(parts.menu), item);
  gtk_widget_show(item);
  return item;
}

std::uint32_t take_time(Tray::Parts& parts) {
  const std::uint32_t time = parts.clicked_time;
  parts.clicked_time = 0;
  return time;
}

}  // namespace

Tray::Tray(TrayActions actions, Timers& timers, GDBusConnection* session, bool visible)
    : parts_(std::make_unique<Parts>()) {
  Parts& p = *parts_;
  p.actions = std::move(actions);
  p.session = session != nullptr ? G_DBUS_CONNECTION(g_object_ref(session)) : nullptr;
  p.folder = tray_icon_folder();
  if (!p.folder.empty()) {
    remove_old_icons(p.folder);
    // The library's fallback icon (no watcher) looks for the theme path in the icon theme's
    // search path and reads past the list's end when it is not there: put it there first.
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), p.folder.c_str());
  }
  p.indicator = app_indicator_new_with_path(host::kAppId, host::kAppId, APP_INDICATOR_CATEGORY_COMMUNICATIONS,
                                            p.folder.empty() ? nullptr : p.folder.c_str());
  app_indicator_set_title(p.indicator, "Velmio");

  p.menu = gtk_menu_new();
  // The fallback icon (no watcher, an XEmbed tray) shows this menu itself.
  g_signal_connect(p.menu, "show", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                     static_cast<Parts*>(d)->actions.menu_opening();
                   }),
                   &p);
  add_item(p, "Panel", [](Parts& s) { s.actions.toggle_panel(take_time(s)); });
  add_item(p, "Main Window", [](Parts& s) { s.actions.toggle_main(take_time(s)); });
  GtkWidget* separator = gtk_separator_menu_item_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(p.menu), separator);
  gtk_widget_show(separator);
  add_item(p, "Settings…", [](Parts& s) { s.actions.open_settings(); });
  add_item(p, "Quit", [](Parts& s) { s.actions.quit(); });
  app_indicator_set_menu(p.indicator, GTK_MENU(p.menu));
  if (p.session != nullptr) p.filter = g_dbus_connection_add_filter(p.session, watch_menu_calls, &p, nullptr);

  p.icon = std::make_unique<MenuBarIcon>(p, timers);
  p.icon->set_visible(visible);
}

Tray::~Tray() {
  if (parts_->filter != 0) g_dbus_connection_remove_filter(parts_->session, parts_->filter);
  if (!parts_->current.empty()) unlink(parts_->current.c_str());
  g_object_unref(parts_->indicator);
  if (parts_->session != nullptr) g_object_unref(parts_->session);
}

void Tray::set_count(std::int64_t count) {
  parts_->icon->set_count(count);
  if (parts_->session == nullptr) return;
  // The taskbar launcher's count for our desktop entry: the full number, shown above 0.
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&props, "{sv}", "count", g_variant_new_int64(count > 0 ? count : 0));
  g_variant_builder_add(&props, "{sv}", "count-visible", g_variant_new_boolean(count > 0));
  const std::string uri = std::string("application://") + host::kAppId + ".desktop";
  g_dbus_connection_emit_signal(parts_->session, nullptr, kLauncherPath, "com.canonical.Unity.LauncherEntry", "Update",
                                g_variant_new("(sa{sv})", uri.c_str(), &props), nullptr);
}

void Tray::set_visible(bool visible) { parts_->icon->set_visible(visible); }

void Tray::show_text(const std::string& text) { parts_->icon->show_text(text); }

std::unique_ptr<Timers> main_loop_timers() { return std::make_unique<GlibTimers>(); }

}  // namespace velmio::shell
