#include "shell/app_state.h"

#include <gdk/gdkx.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "engine/engine.h"
#include "host/folders.h"
#include "host/links.h"
#include "shell/our_page.h"

namespace velmio::shell {

App* g_app = nullptr;

// A source on the default context, never g_main_context_invoke: that runs the function at once on
// the calling thread whenever it can take the context (before the loop runs, or after it ended),
// which would put a page's reply and its JavaScriptCore value on a worker.
void on_main_thread(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

namespace {
// The thread that made the application: the one that runs the main loop.
const std::thread::id g_main_thread = std::this_thread::get_id();
}  // namespace

bool is_main_thread() { return std::this_thread::get_id() == g_main_thread; }

namespace {
std::atomic<bool> g_work_done{false};
}  // namespace

void note_work_done() { g_work_done.store(true, std::memory_order_relaxed); }
bool take_work_done() { return g_work_done.exchange(false, std::memory_order_relaxed); }

bool startup_marks_wanted() {
  static const bool wanted = std::getenv("VELMIO_TIMING") != nullptr;
  return wanted;
}

void startup_mark(std::string_view step) {
  if (!startup_marks_wanted()) return;
  using namespace std::chrono;
  const auto since = steady_clock::now() - host::launched();
  const auto wall = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // The engine's own line form, its "waited, ran" part replaced by the step and the wall clock.
  std::string line = engine::timing_line(since, "start", nanoseconds(0), nanoseconds(0));
  line.resize(line.find("start") + 5);
  line += ": " + std::string(step) + " (at " + std::to_string(wall) + ")\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void launch_uri(const std::string& uri) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) g_clear_error(&error);
      },
      nullptr);
}

void open_link_outside(std::string_view address) {
  if (!host::may_open_outside(address)) return;
  const std::string text(address);
  if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_ENCODED, nullptr)) return;
  const std::string handed = host::outside_form(text);
  const auto scheme = host::scheme_of(handed);
  launch_uri(*scheme + handed.substr(scheme->size()));
}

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

void present(GtkWindow* window, guint32 time) {
  GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window));
  if (time == 0 && shown != nullptr && GDK_IS_X11_WINDOW(shown)) time = gdk_x11_get_server_time(shown);
  gtk_window_present_with_time(window, time);
}

void show_main_window(App& app) {
  if (app.main == nullptr) return;
  gtk_widget_show(GTK_WIDGET(app.main->window));
  gtk_window_deiconify(app.main->window);
  present(app.main->window, 0);
}

namespace {

// Longer than the page's own limits (the panel's answer is awaited for at most 90 s, and the main
// window's flushing and sends for 80 s, side by side): only a page that stopped answering meets it.
constexpr guint kQuitLimitSeconds = 120;

void end_now(App& app) {
  if (app.gtk != nullptr) g_application_quit(G_APPLICATION(app.gtk));
}

void page_drained(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
  end_now(*static_cast<App*>(data));
}

}  // namespace

void quit_when_work_is_done(App& app) {
  if (app.quitting) return;
  app.quitting = true;
  for (auto& w : app.windows) gtk_widget_hide(GTK_WIDGET(w->window));
  const char* uri = app.main != nullptr ? webkit_web_view_get_uri(app.main->view) : nullptr;
  if (uri == nullptr || !our_page(uri, app.dev())) {
    end_now(app);
    return;
  }
  g_timeout_add_seconds(
      kQuitLimitSeconds,
      [](gpointer data) -> gboolean {
        end_now(*static_cast<App*>(data));
        return G_SOURCE_REMOVE;
      },
      &app);
  // The page answers false at once when it has no listener (a page still loading, a sign-in
  // screen), else once its work settled; a failed call ends the app as well.
  static constexpr std::string_view kAsk =
      "return window.__VELMIO_DELIVER__ ? window.__VELMIO_DELIVER__(\"before-quit\", null) : false;";
  webkit_web_view_call_async_javascript_function(app.main->view, kAsk.data(), static_cast<gssize>(kAsk.size()),
                                                 nullptr, nullptr, nullptr, nullptr, page_drained, &app);
}

void open_settings(App& app, bool toggle) {
  show_main_window(app);
  deliver_to_all(app, "open-settings", toggle ? Json{{"toggle", true}} : Json(nullptr));
}

}  // namespace velmio::shell
