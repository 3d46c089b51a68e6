#include "shell/app.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "engine/settings.h"
#include "host/engine_host.h"
#include "host/folders.h"
#include "host/links.h"
#include "images/images.h"
#include "shell/bridge_script.h"
#include "shell/image_scheme.h"
#include "shell/input.h"
#include "shell/our_page.h"
#include "shell/policy.h"
#include "shell/tray.h"
#include "shell/tray_rules.h"

namespace velmio::shell {

namespace {

// ---------------------------------------------------------------- small helpers

// Runs `fn` on the main thread (from any thread).
void on_main_thread(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

[[noreturn]] void fail_start(const std::string& why) {
  std::fprintf(stderr, "the app failed to start: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

// Hands one address to the desktop's default handler (browser, mail program), through GIO: the
// address is one argument of the handler, never part of a shell command. Failures are ignored.
void launch_uri(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) g_clear_error(&error);
      },
      nullptr);
}

// Links the user followed: http, https and mailto only, as a valid URI; the scheme in lower case.
void open_link_outside(std::string_view address) {
  if (!host::may_open_outside(address)) return;
  const std::string text(address);
  if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_ENCODED, nullptr)) return;
  const auto scheme = host::scheme_of(address);
  launch_uri(*scheme + text.substr(scheme->size()));
}

// ---------------------------------------------------------------- the application state

struct App;

struct ShellWindow {
  std::string label;
  App* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

struct App {
  Launch launch;
  const AssetTable* assets = nullptr;
  std::string token = crypto::random_hex(24);
  GtkApplication* gtk = nullptr;
  WebKitWebContext* context = nullptr;
  std::unique_ptr<host::EngineHost> engine;
  std::vector<std::unique_ptr<ShellWindow>> windows;
  ShellWindow* main = nullptr;
  ShellWindow* panel = nullptr;
  std::unique_ptr<Timers> timers;
  ManualTimers* manual_timers = nullptr;  // test builds: the timers, moved by a test command
  std::unique_ptr<Tray> tray;
  // What had the focus just before the tray menu opened: the panel, or else (then) the main window.
  bool panel_was_in_front = false;
  bool main_was_in_front = false;
  // The theme the pages asked for last ("light", "dark", anything else: the system's) and the
  // settings portal's colour scheme (1: prefers dark).
  std::string theme = "system";
  guint32 portal_scheme = 0;
  GDBusConnection* session = nullptr;
  bool snapshot_taken = false;

  bool dev() const { return launch.kind == Kind::Dev; }
  const char* policy() const { return dev() ? kDevPolicy : kReleasePolicy; }
};

App* g_app = nullptr;  // the one application of the process; main thread only

void deliver(ShellWindow& w, std::string_view event, const Json& payload) {
  const char* uri = webkit_web_view_get_uri(w.view);
  if (uri == nullptr || !our_page(uri, w.app->dev())) return;
  const std::string script = "window.__VELMIO_DELIVER__ && window.__VELMIO_DELIVER__(" +
                             dump_json(Json(std::string(event))) + "," + dump_json(payload) + ")";
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void deliver_to_all(App& app, std::string_view event, const Json& payload) {
  for (auto& w : app.windows) deliver(*w, event, payload);
}

void show_main_window(App& app) {
  if (app.main == nullptr) return;
  gtk_widget_show(GTK_WIDGET(app.main->window));
  gtk_window_deiconify(app.main->window);
  gtk_window_present(app.main->window);
}

// ---------------------------------------------------------------- the tray menu's items

void note_what_was_in_front(App& app) {
  app.panel_was_in_front = app.panel != nullptr && gtk_window_is_active(app.panel->window) == TRUE;
  // Left as it was when the panel had the focus.
  if (!app.panel_was_in_front) app.main_was_in_front = app.main != nullptr && gtk_window_is_active(app.main->window) == TRUE;
}

ShellWindow* main_if_it_was_in_front(App& app) {
  if (!app.main_was_in_front || app.main == nullptr || !gtk_widget_get_visible(GTK_WIDGET(app.main->window))) return nullptr;
  return app.main;
}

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
  ShellWindow* main = main_if_it_was_in_front(app);
  if (main != nullptr) {
    if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(main->window))) gdk_window_raise(g);
  }
  if (app.panel_was_in_front) {
    gtk_widget_hide(GTK_WIDGET(app.panel->window));
    if (main != nullptr) gtk_window_present_with_time(main->window, time);
    return;
  }
  place_panel_at_pointer(app);
  gtk_widget_show(GTK_WIDGET(app.panel->window));
  gtk_window_present_with_time(app.panel->window, time);
}

// Hides the main window when it had the focus, else shows it.
void toggle_main(App& app, guint32) {
  if (main_if_it_was_in_front(app) != nullptr && !app.panel_was_in_front) {
    gtk_widget_hide(GTK_WIDGET(app.main->window));
    return;
  }
  show_main_window(app);
}

void open_settings(App& app) {
  show_main_window(app);
  deliver_to_all(app, "open-settings", nullptr);
}

// ---------------------------------------------------------------- theme

void apply_theme(App& app) {
  const bool dark = app.theme == "dark" || (app.theme != "light" && app.portal_scheme == 1);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
}

guint32 scheme_from_variant(GVariant* v) {
  // Read answers a variant in a variant; ReadOne one level less.
  while (v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  guint32 value = 0;
  if (v != nullptr && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) value = g_variant_get_uint32(v);
  if (v != nullptr) g_variant_unref(v);
  return value;
}

void read_portal_scheme(App& app, const char* method) {
  g_dbus_connection_call(
      app.session, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", method, g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const bool read_one = data != nullptr;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply == nullptr) {
          // Older portals have only Read.
          const bool unknown = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
          g_clear_error(&error);
          if (read_one && unknown && g_app != nullptr) read_portal_scheme(*g_app, "Read");
          return;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        g_variant_unref(reply);
        if (g_app == nullptr) {
          if (value != nullptr) g_variant_unref(value);
          return;
        }
        g_app->portal_scheme = scheme_from_variant(value);
        apply_theme(*g_app);
      },
      std::string_view(method) == "ReadOne" ? &app : nullptr);
}

void follow_portal(App& app) {
  app.session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (app.session == nullptr) return;
  g_dbus_connection_signal_subscribe(
      app.session, nullptr, "org.freedesktop.portal.Settings", "SettingChanged", "/org/freedesktop/portal/desktop",
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params, gpointer data) {
        auto* a = static_cast<App*>(data);
        if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
        const gchar* ns = nullptr;
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(params, "(&s&sv)", &ns, &key, &value);
        if (g_strcmp0(ns, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0) {
          a->portal_scheme = scheme_from_variant(value);
          apply_theme(*a);
        } else if (value != nullptr) {
          g_variant_unref(value);
        }
      },
      &app, nullptr);
  read_portal_scheme(app, "ReadOne");
}

// ---------------------------------------------------------------- replies to the page

// One pending answer to a page's message; answered once, on the main thread.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    if (reply_ != nullptr) send(Json{{"err", "No answer."}});
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void ok(const Json& value) { send(Json{{"ok", value}}); }
  void refuse(const Json& failure) { send(Json{{"err", failure}}); }

 private:
  void send(const Json& envelope) {
    if (reply_ == nullptr) return;
    const std::string text = dump_json(envelope);
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};
using Reply = std::shared_ptr<PendingReply>;

// ---------------------------------------------------------------- shell commands

// An argument check that failed: the text the page's promise rejects with.
struct BadArgs {
  std::string text;
};

const Json& arg(const Json& args, std::string_view command, const char* key, const char* type, bool optional = false) {
  static const Json absent;
  const auto it = args.find(key);
  if (it == args.end() || (optional && it->is_null())) {
    if (optional) return absent;
    throw BadArgs{"The command " + std::string(command) + " needs " + key + " as " + type + "."};
  }
  const bool fits = std::string_view(type) == "text"      ? it->is_string()
                    : std::string_view(type) == "a bool" ? it->is_boolean()
                    : std::string_view(type) == "an integer"
                        ? it->is_number_integer()
                        : true;
  if (!fits) throw BadArgs{"The command " + std::string(command) + " needs " + key + " as " + type + "."};
  return *it;
}

void cmd_call(ShellWindow& w, const Json& args, const Reply& reply) {
  const std::string cmd = arg(args, "call", "cmd", "text").get<std::string>();
  const auto it = args.find("args");
  Json engine_args = it == args.end() ? Json(nullptr) : *it;
  // The worker hands its reference to the main thread: the reply and its JS context are let go
  // there, never on the worker.
  w.app->engine->call(cmd, std::move(engine_args), [reply](Result<Json> answer) mutable {
    on_main_thread([reply = std::move(reply), answer = std::move(answer)]() {
      if (answer) {
        reply->ok(*answer);
      } else {
        reply->refuse(Json::parse(answer.error().to_json_text()));
      }
    });
  });
}

void cmd_open_link(ShellWindow&, const Json& args, const Reply& reply) {
  open_link_outside(arg(args, "open_link", "url", "text").get<std::string>());
  reply->ok(nullptr);
}

void copy_get(GtkClipboard*, GtkSelectionData* data, guint, gpointer text) {
  gtk_selection_data_set_text(data, static_cast<const char*>(text), -1);
}
void copy_clear(GtkClipboard*, gpointer text) { g_free(text); }

void cmd_copy_text(ShellWindow&, const Json& args, const Reply& reply) {
  const std::string text = arg(args, "copy_text", "text", "text").get<std::string>();
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_text_targets(list, 0);
  gint n = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
  gchar* copy = g_strdup(text.c_str());
  const gboolean taken =
      gtk_clipboard_set_with_data(clipboard, targets, static_cast<guint>(n), copy_get, copy_clear, copy);
  if (!taken) g_free(copy);
  gtk_target_table_free(targets, n);
  gtk_target_list_unref(list);
  reply->ok(taken == TRUE);
}

// One print: its answer, given once, and whether the operation still holds our reference (from
// the dialog's "print" until the print finished or failed).
struct PrintJob {
  ShellWindow* w;
  Reply reply;
  bool held = false;
};

void print_ended(WebKitPrintOperation* op, PrintJob* job) {
  if (job->reply) {
    job->reply->ok(nullptr);
    job->reply.reset();
  }
  if (job->held) {
    job->held = false;
    g_object_unref(op);  // may free the job with the operation
  }
}

void cmd_print_page(ShellWindow& w, const Json&, const Reply& reply) {
  // The dialog runs its own loop: start it outside the message's delivery.
  g_idle_add(
      [](gpointer data) -> gboolean {
        auto* job = static_cast<PrintJob*>(data);
        WebKitPrintOperation* op = webkit_print_operation_new(job->w->view);
        g_object_set_data_full(G_OBJECT(op), "velmio-print", job, [](gpointer p) { delete static_cast<PrintJob*>(p); });
        g_signal_connect(op, "finished", G_CALLBACK(+[](WebKitPrintOperation* o, gpointer j) {
                           print_ended(o, static_cast<PrintJob*>(j));
                         }),
                         job);
        g_signal_connect(op, "failed", G_CALLBACK(+[](WebKitPrintOperation* o, GError*, gpointer j) {
                           print_ended(o, static_cast<PrintJob*>(j));
                         }),
                         job);
        const auto response = webkit_print_operation_run_dialog(op, job->w->window);
        if (response == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT && job->reply) {
          job->held = true;  // released when the print finishes or fails
        } else {
          if (job->reply) job->reply->ok(nullptr);  // cancelled
          job->reply.reset();
          g_object_unref(op);
        }
        return G_SOURCE_REMOVE;
      },
      new PrintJob{&w, reply});
}

void cmd_app_version(ShellWindow&, const Json&, const Reply& reply) { reply->ok(VELMIO_VERSION); }

void cmd_show_main_window(ShellWindow& w, const Json&, const Reply& reply) {
  show_main_window(*w.app);
  reply->ok(nullptr);
}

void cmd_hide_this_window(ShellWindow& w, const Json&, const Reply& reply) {
  gtk_widget_hide(GTK_WIDGET(w.window));
  reply->ok(nullptr);
}

void cmd_set_window_theme(ShellWindow& w, const Json& args, const Reply& reply) {
  // GTK's dark preference is one setting for the process: every window takes the last one sent.
  w.app->theme = arg(args, "set_window_theme", "theme", "text").get<std::string>();
  apply_theme(*w.app);
  reply->ok(nullptr);
}

void cmd_set_dock_badge(ShellWindow& w, const Json& args, const Reply& reply) {
  const auto count = arg(args, "set_dock_badge", "count", "an integer").get<std::int64_t>();
  if (w.app->tray) w.app->tray->set_count(count);
  reply->ok(nullptr);
}

// The taskbar entry stands for the dock icon: off keeps the main window out of the taskbar.
void cmd_set_dock_icon(ShellWindow& w, const Json& args, const Reply& reply) {
  const bool on = arg(args, "set_dock_icon", "on", "a bool").get<bool>();
  if (w.app->main != nullptr) gtk_window_set_skip_taskbar_hint(w.app->main->window, on ? FALSE : TRUE);
  show_main_window(*w.app);
  reply->ok(nullptr);
}

void cmd_set_menu_bar_icon(ShellWindow& w, const Json& args, const Reply& reply) {
  const bool on = arg(args, "set_menu_bar_icon", "on", "a bool").get<bool>();
  if (w.app->tray) w.app->tray->set_visible(on);
  reply->ok(nullptr);
}

// The page's drag regions ask for this on a press; the move starts from that press.
void cmd_start_dragging(ShellWindow& w, const Json&, const Reply& reply) {
  drag_from_the_press(w.window, w.view);
  reply->ok(nullptr);
}

// Test builds: an alert's text beside the tray icon, and the clock that ends it moved by hand.
void cmd_test_menu_bar_alert(ShellWindow& w, const Json& args, const Reply& reply) {
  const std::string text = arg(args, "__test_menu_bar_alert", "text", "text").get<std::string>();
  if (w.app->tray) w.app->tray->show_text(text);
  reply->ok(nullptr);
}

void cmd_test_advance_clock(ShellWindow& w, const Json& args, const Reply& reply) {
  const auto ms = arg(args, "__test_advance_clock", "ms", "an integer").get<std::int64_t>();
  if (w.app->manual_timers != nullptr) w.app->manual_timers->advance(std::chrono::milliseconds(ms));
  reply->ok(nullptr);
}

void cmd_selftest_share(ShellWindow&, const Json& args, const Reply& reply) {
  arg(args, "selftest_share", "name", "text");
  arg(args, "selftest_share", "value", "text", true);
  reply->ok(nullptr);
}

void cmd_selftest_report(ShellWindow&, const Json& args, const Reply& reply) {
  arg(args, "selftest_report", "report", "text");
  reply->ok(nullptr);
}

void cmd_selftest_click_banner(ShellWindow&, const Json& args, const Reply& reply) {
  arg(args, "selftest_click_banner", "accountId", "an integer");
  arg(args, "selftest_click_banner", "threadId", "text");
  reply->ok(nullptr);
}

using Command = void (*)(ShellWindow&, const Json&, const Reply&);

// The closed list of shell commands; any other name is refused.
const std::map<std::string, Command, std::less<>>& shell_commands() {
  static const std::map<std::string, Command, std::less<>> table = {
      {"call", cmd_call},
      {"open_link", cmd_open_link},
      {"copy_text", cmd_copy_text},
      {"print_page", cmd_print_page},
      {"app_version", cmd_app_version},
      {"show_main_window", cmd_show_main_window},
      {"hide_this_window", cmd_hide_this_window},
      {"set_window_theme", cmd_set_window_theme},
      {"set_dock_badge", cmd_set_dock_badge},
      {"set_dock_icon", cmd_set_dock_icon},
      {"set_menu_bar_icon", cmd_set_menu_bar_icon},
      {"start_dragging", cmd_start_dragging},
      {"selftest_share", cmd_selftest_share},
      {"selftest_report", cmd_selftest_report},
      {"selftest_click_banner", cmd_selftest_click_banner},
  };
  return table;
}

// Only test builds answer these.
const std::map<std::string, Command, std::less<>>& test_commands() {
  static const std::map<std::string, Command, std::less<>> table = {
      {"__test_menu_bar_alert", cmd_test_menu_bar_alert},
      {"__test_advance_clock", cmd_test_advance_clock},
  };
  return table;
}

constexpr const char* kRefused = "This page can't use the app's commands.";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* raw_reply, gpointer data) {
  auto& w = *static_cast<ShellWindow*>(data);
  auto reply = std::make_shared<PendingReply>(raw_reply, jsc_value_get_context(value));
  // Only the top frame of an app page: its URI is the view's, and only its user script knows the
  // token (child frames get no user script).
  const char* uri = webkit_web_view_get_uri(w.view);
  if (uri == nullptr || !our_page(uri, w.app->dev())) {
    reply->refuse(kRefused);
    return TRUE;
  }
  gchar* text = jsc_value_to_json(value, 0);
  Json message = Json::parse(text != nullptr ? text : "", nullptr, /*allow_exceptions=*/false);
  g_free(text);
  if (!message.is_object() || message.value("token", Json()) != Json(w.app->token)) {
    reply->refuse(kRefused);
    return TRUE;
  }
  const std::string kind = message.value("kind", "");
  if (kind == "emit") {
    const Json label = message.value("label", Json());
    const Json event = message.value("event", Json());
    if (!label.is_string() || !event.is_string()) {
      reply->refuse("emitTo needs a window label and an event name.");
      return TRUE;
    }
    for (auto& target : w.app->windows) {
      if (target->label == label.get<std::string>()) deliver(*target, event.get<std::string>(), message.value("payload", Json()));
    }
    reply->ok(nullptr);
    return TRUE;
  }
  const Json cmd = message.value("cmd", Json());
  const Json args = message.value("args", Json::object());
  if (kind != "invoke" || !cmd.is_string()) {
    reply->refuse(kRefused);
    return TRUE;
  }
  const auto& table = shell_commands();
  auto it = table.find(cmd.get<std::string>());
  if (it == table.end() && w.app->launch.kind == Kind::Test) {
    it = test_commands().find(cmd.get<std::string>());
    if (it == test_commands().end()) it = table.end();
  }
  if (it == table.end()) {
    reply->refuse("Unknown shell command: " + cmd.get<std::string>());
    return TRUE;
  }
  if (!args.is_object()) {
    reply->refuse("The command " + cmd.get<std::string>() + " takes an object of arguments.");
    return TRUE;
  }
  try {
    it->second(w, args, reply);
  } catch (const BadArgs& bad) {
    reply->refuse(bad.text);
  }
  return TRUE;
}

// ---------------------------------------------------------------- pages

void on_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<App*>(data);
  const Asset* asset = nullptr;
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  if (uri != nullptr) {
    const char* host = g_uri_get_host(uri);
    if (host != nullptr && g_ascii_strcasecmp(host, "localhost") == 0) asset = app.assets->find(g_uri_get_path(uri));
    g_uri_unref(uri);
  }
  // The table lives as long as the process: the stream reads it in place.
  GInputStream* stream = asset != nullptr
                             ? g_memory_input_stream_new_from_data(asset->bytes.data(),
                                                                   static_cast<gssize>(asset->bytes.size()), nullptr)
                             : g_memory_input_stream_new();
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, asset != nullptr ? static_cast<gint64>(asset->bytes.size()) : 0);
  webkit_uri_scheme_response_set_status(response, asset != nullptr ? 200 : 404, asset != nullptr ? "OK" : "Not Found");
  if (asset != nullptr) webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", app.policy());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---------------------------------------------------------------- remote pictures

// Test builds reach their loopback picture servers: every name is looked up as 127.0.0.1, and that
// one address counts as public (every other private range stays closed). The program users get
// never builds this guard.
class LoopbackResolver final : public net::Resolver {
 public:
  net::Io<std::vector<net::SocketAddress>> resolve(std::string_view, std::uint16_t port, net::Clock::time_point) override {
    return std::vector<net::SocketAddress>{{net::IpAddress::v4_of(127, 0, 0, 1), port}};
  }
};

images::Guard picture_guard(const App& app) {
  if (app.launch.kind != Kind::Test) return {};
  static LoopbackResolver loopback;
  images::Guard guard;
  guard.resolver = &loopback;
  guard.is_private = [](const net::IpAddress& ip) {
    return ip != net::IpAddress::v4_of(127, 0, 0, 1) && net::private_address(ip);
  };
  return guard;
}

struct PictureJob {
  WebKitURISchemeRequest* request;  // a reference of its own, let go on the main thread
  std::string address;
  images::Guard guard;
};

// Answers on the main thread, with kPictureHeaders.
void answer_picture(WebKitURISchemeRequest* request, const Result<images::Picture>& picture) {
  GBytes* bytes = picture ? g_bytes_new(picture->bytes.data(), picture->bytes.size()) : g_bytes_new(nullptr, 0);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, picture ? 200 : 404, picture ? "OK" : "Not Found");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : kPictureHeaders) soup_message_headers_append(headers, name, value);
  if (picture) webkit_uri_scheme_response_set_content_type(response, picture->content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// The fetch, on a pool thread. The error is dropped: the page sees a broken picture, never words,
// and nothing is logged.
void fetch_picture(gpointer data, gpointer) {
  std::unique_ptr<PictureJob> job(static_cast<PictureJob*>(data));
  auto picture = images::email_image(job->address, job->guard);
  WebKitURISchemeRequest* request = job->request;
  on_main_thread([request, picture = std::move(picture)]() {
    answer_picture(request, picture);
    g_object_unref(request);
  });
}

// Only the path matters: the remote address, percent-encoded, after one or more "/". The fetch
// runs on a pool of as many threads as the core lets fetch at once, so a message with hundreds of
// pictures queues them instead of holding hundreds of threads.
void on_image_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto& app = *static_cast<App*>(data);
  static GThreadPool* pool = g_thread_pool_new(fetch_picture, nullptr, static_cast<gint>(images::kSlots), FALSE, nullptr);
  std::string path;
  if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr)) {
    path = g_uri_get_path(uri);
    g_uri_unref(uri);
  }
  auto* job = new PictureJob{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), images::image_address(path),
                             picture_guard(app)};
  g_thread_pool_push(pool, job, nullptr);
}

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
  if (event != WEBKIT_LOAD_FINISHED || !app.launch.snapshot || app.snapshot_taken || &w != app.main) return;
  app.snapshot_taken = true;
  take_snapshot(app);
}

// ---------------------------------------------------------------- windows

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
  // No mail content reaches the network except through the core: no <a ping> reports. (The
  // setter is deprecated as a function; the property still holds. The page policy's connect-src
  // keeps pings in too.)
  g_object_set(settings, "enable-hyperlink-auditing", FALSE, nullptr);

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
                     deliver(sw, "window-focus", gtk_window_is_active(GTK_WINDOW(win)) == TRUE);
                   })),
                   &w);
  gtk_widget_show(GTK_WIDGET(w.view));
  remember_presses(w.view);
  app.windows.push_back(std::move(owned));
  return w;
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
  const std::string page = std::string(app.dev() ? kDevServer : kAppStart) + "index.html?panel";
  webkit_web_view_load_uri(w.view, page.c_str());
  return w;
}

bool setting_on(App& app, std::string_view key) {
  const auto value = engine::setting(app.engine->engine().store(), key);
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
  actions.settings = [&app]() { open_settings(app); };
  actions.quit = [&app]() { g_application_quit(G_APPLICATION(app.gtk)); };
  app.tray = std::make_unique<Tray>(std::move(actions), *app.timers, app.session, setting_on(app, "show_in_menu_bar"));
}

// ---------------------------------------------------------------- start-up

host::HostOptions host_options(App& app) {
  host::HostOptions o;
  o.events = [](std::string_view event, const Json& payload) {
    on_main_thread([event = std::string(event), payload]() {
      if (g_app != nullptr) deliver_to_all(*g_app, event, payload);
    });
  };
  o.url_opener = [](std::string_view address) -> Result<void> {
    on_main_thread([uri = std::string(address)]() { launch_uri(uri); });
    return {};
  };
  o.file_opener = [](const std::filesystem::path& path, bool open) {
    on_main_thread([path, open]() {
      GFile* file = g_file_new_for_path(path.c_str());
      gchar* uri = g_file_get_uri(file);
      if (open) {
        launch_uri(uri);
      } else {
        // The file manager's "show this item"; without one, the folder it is in.
        GFile* parent = g_file_get_parent(file);
        gchar* folder = parent != nullptr ? g_file_get_uri(parent) : nullptr;
        GVariantBuilder items;
        g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
        g_variant_builder_add(&items, "s", uri);
        if (g_app != nullptr && g_app->session != nullptr) {
          g_dbus_connection_call(g_app->session, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                 "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""),
                                 nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                                 [](GObject* source, GAsyncResult* result, gpointer user) {
                                   std::unique_ptr<gchar, decltype(&g_free)> dir(static_cast<gchar*>(user), g_free);
                                   GError* error = nullptr;
                                   GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
                                   if (r != nullptr) {
                                     g_variant_unref(r);
                                   } else {
                                     g_clear_error(&error);
                                     if (dir) launch_uri(dir.get());
                                   }
                                 },
                                 g_strdup(folder));
        } else {
          g_variant_builder_clear(&items);
          if (folder != nullptr) launch_uri(folder);
        }
        g_free(folder);
        if (parent != nullptr) g_object_unref(parent);
      }
      g_free(uri);
      g_object_unref(file);
    });
  };
  if (app.launch.kind == Kind::Test) {
    // Test builds: a job that throws, one that answers its arguments, and one that holds its
    // worker (for the exit and the many-workers checks); everything else is the engine's.
    o.run_for_testing = [](Engine& engine, std::string_view cmd, const Json& args) -> Result<Json> {
      if (cmd == "__test_throw") throw std::runtime_error("the test job failed on purpose");
      if (cmd == "__test_echo") return args;
      if (cmd == "__test_hold") {
        std::fputs("test hold started\n", stderr);
        std::fflush(stderr);
        const auto seconds = args.is_object() ? args.value("seconds", 600) : 600;
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        return Json(nullptr);
      }
      return engine.call(cmd, args);
    };
  }
  return o;
}

// The automation session (test builds, started by WebKitWebDriver) drives the main window's view.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  auto& app = *static_cast<App*>(data);
  show_main_window(app);
  return app.main->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Velmio");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

void on_quit(GSimpleAction*, GVariant*, gpointer gtk) { g_application_quit(G_APPLICATION(gtk)); }

void on_settings(GSimpleAction*, GVariant*, gpointer) {
  if (g_app != nullptr && g_app->main != nullptr) open_settings(*g_app);
}

// Pastes the clipboard as plain text into the web view of the focused window.
void on_paste_plain(GSimpleAction*, GVariant*, gpointer) {
  if (g_app == nullptr) return;
  GtkWindow* active = gtk_application_get_active_window(g_app->gtk);
  for (auto& w : g_app->windows) {
    if (w->window == active) webkit_web_view_execute_editing_command(w->view, WEBKIT_EDITING_COMMAND_PASTE_AS_PLAIN_TEXT);
  }
}

void add_app_action(GApplication* gtk, const char* name, void (*fn)(GSimpleAction*, GVariant*, gpointer),
                    const char* keys) {
  GSimpleAction* action = g_simple_action_new(name, nullptr);
  g_signal_connect(action, "activate", G_CALLBACK(fn), gtk);
  g_action_map_add_action(G_ACTION_MAP(gtk), G_ACTION(action));
  g_object_unref(action);
  const char* accels[] = {keys, nullptr};
  const std::string detailed = std::string("app.") + name;
  gtk_application_set_accels_for_action(GTK_APPLICATION(gtk), detailed.c_str(), accels);
}

void on_startup(GApplication* gtk, gpointer) {
  // The icon of the desktop entry (hicolor theme), for every window.
  gtk_window_set_default_icon_name(host::kAppId);
  // Whatever window has the focus: Ctrl+Q quits the whole app at once, Ctrl+comma opens the
  // settings in the main window, Ctrl+Shift+V pastes without formatting.
  add_app_action(gtk, "quit", on_quit, "<Control>q");
  add_app_action(gtk, "settings", on_settings, "<Control>comma");
  add_app_action(gtk, "paste-plain", on_paste_plain, "<Control><Shift>v");
}

void setup(App& app) {
  auto started = host::EngineHost::start(host_options(app));
  if (!started) fail_start(started.error().message());
  app.engine = std::move(*started);

  const auto data_dir = app.engine->data_dir();
  const std::string web_data = (data_dir / "web").string();
  const std::string web_cache = (std::filesystem::path(g_get_user_cache_dir()) / host::kAppId).string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                                                   "base-cache-directory", web_cache.c_str(), nullptr);
  app.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_register_uri_scheme(app.context, kAppScheme, on_app_scheme, &app, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(app.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  webkit_web_context_register_uri_scheme(app.context, kImageScheme, on_image_scheme, &app, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kImageScheme);
  // Nothing is ever downloaded: a "download" link or an answer the view cannot show is dropped
  // before it reaches the network.
  g_signal_connect(app.context, "download-started", G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);

  if (app.launch.kind == Kind::Test && app.launch.automation) {
    webkit_web_context_set_automation_allowed(app.context, TRUE);
    g_signal_connect(app.context, "automation-started", G_CALLBACK(on_automation_started), &app);
  }

  follow_portal(app);
  apply_theme(app);

  add_tray(app);
  app.panel = &create_panel(app);
  app.main = &create_main_window(app);
  // The taskbar entry stands for the dock icon.
  if (!setting_on(app, "show_in_dock")) gtk_window_set_skip_taskbar_hint(app.main->window, TRUE);
  if (!app.launch.background) show_main_window(app);
}

void on_activate(GtkApplication*, gpointer data) {
  auto& app = *static_cast<App*>(data);
  // The first activation builds everything; a later one (a second launch) shows the main window.
  if (app.main == nullptr) {
    setup(app);
    return;
  }
  show_main_window(app);
}

}  // namespace

void run_app(const Launch& launch, const AssetTable& assets) {
  g_set_prgname(host::kAppId);
  g_set_application_name("Velmio");
  auto* app = new App();  // lives until the process ends
  app->launch = launch;
  app->assets = &assets;
  g_app = app;
  app->gtk = gtk_application_new(host::kAppId, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app->gtk, "activate", G_CALLBACK(on_activate), app);

  g_signal_connect(app->gtk, "startup", G_CALLBACK(on_startup), nullptr);

  // No arguments reach GApplication: it parses none and refuses none.
  const int status = g_application_run(G_APPLICATION(app->gtk), 0, nullptr);
  // GTK has cleaned up; command workers (a mail watch may hold one for minutes) are not waited for.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status == 0 ? 0 : status);
}

}  // namespace velmio::shell
