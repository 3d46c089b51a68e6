#include "shell/windows.h"

#include <libsoup/soup.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "store/settings.h"
#include "shell/bridge.h"
#include "shell/bridge_script.h"
#include "shell/input.h"
#include "shell/lock.h"
#include "shell/our_page.h"

namespace velmio::shell {

namespace {

// ---------------------------------------------------------------- the tray menu's items

// What had the focus, noted as the tray menu opens (opening it takes the focus).
void note_what_was_in_front(App& app) {
  const bool panel_active = app.panel != nullptr && gtk_window_is_active(app.panel->window) == TRUE;
  const bool main_active = app.main != nullptr && gtk_window_is_active(app.main->window) == TRUE;
  app.in_front = note_in_front(app.in_front, panel_active, main_active);
}

bool main_shown(App& app) { return app.main != nullptr && gtk_widget_get_visible(GTK_WIDGET(app.main->window)); }

// The pointer's place decides the panel's: the tray icon's own rectangle is not known here.
void place_panel_at_pointer(App& app) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(app.panel->window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  if (pointer == nullptr) return;
  int x = 0;
  int y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const Point spot = place_panel({x, y}, {area.x, area.y, area.width, area.height});
  gtk_window_move(app.panel->window, spot.x, spot.y);
}

// Shows the panel by the pointer with the focus, or hides it when it had the focus.
void toggle_panel(App& app, guint32 time) {
  if (app.panel == nullptr) return;
  const PanelSteps steps = panel_item(app.in_front, main_shown(app));
  if (steps.raise_main) {
    if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(app.main->window))) gdk_window_raise(g);
  }
  if (steps.hide_panel) {
    gtk_widget_hide(GTK_WIDGET(app.panel->window));
    if (steps.focus_main) present(app.main->window, time);
    return;
  }
  load_panel_page(app);
  place_panel_at_pointer(app);
  gtk_widget_show(GTK_WIDGET(app.panel->window));
  present(app.panel->window, time);
}

// Hides the main window when it had the focus, else shows it.
void toggle_main(App& app, guint32) {
  if (main_item_hides(app.in_front, main_shown(app))) {
    gtk_widget_hide(GTK_WIDGET(app.main->window));
    return;
  }
  show_main_window(app);
}

// ---------------------------------------------------------------- what the pages load and open

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
  auto& w = *static_cast<ShellWindow*>(data);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string address = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && our_page(address, w.app->dev())) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  open_link_outside(address);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr) open_link_outside(uri);
  return nullptr;  // never a new window
}

void take_snapshot(App& app) {
  // Two animation frames after the load: the page has drawn its first screen.
  webkit_web_view_evaluate_javascript(
      app.main->view, "new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))))", -1,
      nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer user) {
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
        if (v != nullptr) g_object_unref(v);
        webkit_web_view_get_snapshot(
            WEBKIT_WEB_VIEW(view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* view2, GAsyncResult* result2, gpointer data2) {
              auto& a = *static_cast<App*>(data2);
              GError* error = nullptr;
              cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view2), result2, &error);
              int status = 0;
              if (surface == nullptr ||
                  cairo_surface_write_to_png(surface, a.launch.snapshot->c_str()) != CAIRO_STATUS_SUCCESS) {
                std::fprintf(stderr, "snapshot failed: %s\n", error != nullptr ? error->message : "could not write the file");
                status = 1;
              }
              g_clear_error(&error);
              if (surface != nullptr) cairo_surface_destroy(surface);
              std::fflush(stderr);
              std::_Exit(status);
            },
            user);
      },
      &app);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& w = *static_cast<ShellWindow*>(data);
  App& app = *w.app;
  if (event == WEBKIT_LOAD_COMMITTED) {
    // A page that loads again never asks for the rest of its old answers.
    std::erase_if(app.held_texts, [&w](const auto& entry) { return entry.second.window == &w; });
  }
  if (&w == app.main && event == WEBKIT_LOAD_COMMITTED) startup_mark("main page committed");
  if (&w == app.main && event == WEBKIT_LOAD_FINISHED) startup_mark("main page loaded");
  if (event != WEBKIT_LOAD_FINISHED || !app.launch.snapshot || app.snapshot_taken || &w != app.main) return;
  app.snapshot_taken = true;
  // The first screen is the one drawn once the store is open (its calls answered), however fast
  // the page loaded.
  if (app.engine == nullptr) {
    app.waiting_for_store.push_back([&app]() { take_snapshot(app); });
    return;
  }
  take_snapshot(app);
}

// ---------------------------------------------------------------- the windows

ShellWindow& create_window(App& app, const std::string& label) {
  auto owned = std::make_unique<ShellWindow>();
  ShellWindow& w = *owned;
  w.label = label;
  w.app = &app;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
  g_signal_connect(content, "script-message-with-reply-received::velmio", G_CALLBACK(on_message), &w);
  const std::string source = bridge_script(label, app.token);
  const char* allow_app[] = {"zibbo://localhost/*", nullptr};
  // Patterns name no port; the message handler checks the development server's port itself.
  const char* allow_dev[] = {"http://127.0.0.1/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                             app.dev() ? allow_dev : allow_app, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, app.dev() ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The drawing policy stays WebKit's own even without a GPU, where only the painting of tiles
  // moves to the CPU (choose_painter): drawn on the CPU without compositing, the calendar and
  // Purchases pages lost their web view under the automation session (every call after a
  // snapshot answered "invalid session id").
  // No <a ping> reports leave either: the page policy's connect-src keeps them in. (WebKit's own
  // hyperlink-auditing setting is deprecated, does nothing and warns when set, so it is not set.)

  w.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context, "user-content-manager", content,
                                        "settings", settings, "is-controlled-by-automation",
                                        app.launch.automation ? TRUE : FALSE, "default-content-security-policy",
                                        app.policy(), nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_signal_connect(w.view, "decide-policy", G_CALLBACK(on_decide_policy), &w);
  g_signal_connect(w.view, "create", G_CALLBACK(on_create), &w);
  g_signal_connect(w.view, "load-changed", G_CALLBACK(on_load_changed), &w);

  w.window = GTK_WINDOW(gtk_application_window_new(app.gtk));
  gtk_window_set_title(w.window, "Velmio");
  gtk_container_add(GTK_CONTAINER(w.window), GTK_WIDGET(w.view));
  // Closing only hides: the window is made once and lives as long as the process.
  g_signal_connect(w.window, "delete-event", G_CALLBACK((+[](GtkWidget* win, GdkEvent*, gpointer) -> gboolean {
                     gtk_widget_hide(win);
                     return TRUE;
                   })),
                   nullptr);
  g_signal_connect(w.window, "notify::is-active", G_CALLBACK((+[](GObject* win, GParamSpec*, gpointer data) {
                     auto& sw = *static_cast<ShellWindow*>(data);
                     const bool active = gtk_window_is_active(GTK_WINDOW(win)) == TRUE;
                     lock::note_focus(active);
                     deliver(sw, "window-focus", active);
                   })),
                   &w);
  gtk_widget_show(GTK_WIDGET(w.view));
  remember_presses(w.view);
  app.windows.push_back(std::move(owned));
  return w;
}

}  // namespace

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<App*>(data);
  const PackedAsset* entry = nullptr;
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (uri != nullptr) {
    const char* host = g_uri_get_host(uri);
    if (host != nullptr && g_ascii_strcasecmp(host, "localhost") == 0) entry = app.assets->entry(g_uri_get_path(uri));
    if (startup_marks_wanted()) {
      WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
      const char* page = app.main != nullptr && view == app.main->view ? "main" : "panel";
      startup_mark(std::string("asked for ") + g_uri_get_path(uri) + " (" + page + ")");
    }
    g_uri_unref(uri);
  }
  // Unpacked for this request only: the page's own cache keeps what it needs, the program nothing.
  std::optional<std::string> bytes = entry != nullptr ? AssetTable::unpack(*entry) : std::nullopt;
  if (entry != nullptr && !bytes) std::fprintf(stderr, "%s\n", damaged_entry(*entry).c_str());
  const auto size = static_cast<gint64>(bytes ? bytes->size() : 0);
  GInputStream* stream = g_memory_input_stream_new();
  if (bytes) {
    // The stream owns the unpacked bytes and frees them once the page has read them.
    auto* held = new std::string(std::move(*bytes));
    GBytes* gbytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                                +[](gpointer p) { delete static_cast<std::string*>(p); }, held);
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), gbytes);
    g_bytes_unref(gbytes);
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  if (bytes) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, entry->mime);
  } else if (entry != nullptr) {
    webkit_uri_scheme_response_set_status(response, 500, "Internal Server Error");
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", app.policy());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

ShellWindow& create_main_window(App& app) {
  ShellWindow& w = create_window(app, "main");
  gtk_window_set_default_size(w.window, 1320, 860);
  GdkGeometry geometry{};
  geometry.min_width = 1020;
  geometry.min_height = 600;
  gtk_window_set_geometry_hints(w.window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  tidy_context_menus(w.view, app.dev(), app.launch.kind == Kind::Test);
  go_back_and_forward(w.view, [&app](std::string_view direction) {
    deliver_to_all(app, "travel", Json(std::string(direction)));
  });
  webkit_web_view_load_uri(w.view, app.dev() ? kDevServer : kAppStart);
  return w;
}

// The panel: made once, hidden, then only moved, shown and hidden. Kept above the other windows,
// on every workspace, out of the taskbar and the pager, without a title bar; Escape stays with
// its page. It shares the main window's web context, so both pages see the same local storage.
ShellWindow& create_panel(App& app) {
  ShellWindow& w = create_window(app, "panel");
  gtk_widget_set_size_request(GTK_WIDGET(w.view), kPanelWidth, kPanelHeight);
  gtk_window_set_resizable(w.window, FALSE);
  gtk_window_set_decorated(w.window, FALSE);
  gtk_window_set_keep_above(w.window, TRUE);
  gtk_window_stick(w.window);
  gtk_window_set_skip_taskbar_hint(w.window, TRUE);
  gtk_window_set_skip_pager_hint(w.window, TRUE);
  return w;
}

void load_panel_page(App& app) {
  if (app.panel == nullptr || app.panel_page_asked) return;
  app.panel_page_asked = true;
  startup_mark("panel page asked for");
  const std::string page = std::string(app.dev() ? kDevServer : kAppStart) + "index.html?panel";
  webkit_web_view_load_uri(app.panel->view, page.c_str());
}

bool setting_on(App& app, std::string_view key) {
  const auto value = store::effective_setting(app.engine->engine().store(), key);
  return value && *value == "on";
}

void add_tray(App& app) {
  if (app.launch.kind == Kind::Test) {
    auto manual = std::make_unique<ManualTimers>();
    app.manual_timers = manual.get();
    app.timers = std::move(manual);
  } else {
    app.timers = main_loop_timers();
  }
  TrayActions actions;
  actions.menu_opening = [&app]() { note_what_was_in_front(app); };
  actions.toggle_panel = [&app](std::uint32_t time) { toggle_panel(app, time); };
  actions.toggle_main = [&app](std::uint32_t time) { toggle_main(app, time); };
  actions.open_settings = [&app]() { open_settings(app); };
  actions.quit = [&app]() { quit_when_work_is_done(app); };
  app.tray = std::make_unique<Tray>(std::move(actions), *app.timers, app.session, setting_on(app, "show_in_menu_bar"));
}

}  // namespace velmio::shell
