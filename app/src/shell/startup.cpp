#include "shell/startup.h"

#include <gtk/gtk.h>
#include <malloc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "host/folders.h"
#include "services/ai_service.h"
#include "services/scripted_model.h"
#include "shell/app_state.h"
#include "shell/banners.h"
#include "shell/files.h"
#include "shell/idle_worker.h"
#include "shell/image_scheme.h"
#include "shell/lock.h"
#include "shell/login_item.h"
#include "shell/our_page.h"
#include "shell/pictures.h"
#include "shell/theme.h"
#include "shell/updates.h"
#include "shell/windows.h"

namespace velmio::shell {

namespace {

constexpr guint kWebMemoryLimitMiB = 300;
constexpr double kWebMemoryPollSeconds = 3;

// The web processes' memory: above a third of this limit WebKit lets its caches go, above half it
// also collects the page's garbage at once and gives the freed pages back; it never ends a
// process. At 750 MiB the main page's process held 300 MB of its own after a 5,000-row scroll,
// at 300 MiB about 200 MB (the list's rows and DOM need a small part of either).
WebKitMemoryPressureSettings* web_memory_pressure() {
  static WebKitMemoryPressureSettings* settings = [] {
    WebKitMemoryPressureSettings* s = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(s, kWebMemoryLimitMiB);
    webkit_memory_pressure_settings_set_poll_interval(s, kWebMemoryPollSeconds);
    return s;
  }();
  return settings;
}

[[noreturn]] void fail_start(const std::string& why) {
  std::fprintf(stderr, "the app failed to start: %s\n", why.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

host::HostOptions host_options(Kind kind, host::EventSink events) {
  host::HostOptions o;
  o.events = std::move(events);
  o.url_opener = [](std::string_view address) -> Result<void> {
    on_main_thread([uri = std::string(address)]() { launch_uri(uri); });
    return {};
  };
  o.file_opener = desktop_file_opener();
  o.alert_sender = banners::show_alert;
  if (kind == Kind::Test) {
    // Test builds never reach the sender pictures' real services: an address the public-address
    // check refuses before any connection, so every sender shows initials.
    o.avatars.person_base = "https://127.0.0.1:9/avatar";
    o.avatars.logo_base = "https://127.0.0.1:9/ip3";
    // Test builds: a job that throws, one that answers its arguments, one that holds its worker
    // (for the exit and the many-workers checks) and the AI script's; everything else is the
    // engine's.
    o.run_for_testing = [](Engine& engine, std::string_view cmd, const Json& args) -> Result<Json> {
      if (cmd == "__test_throw") throw std::runtime_error("the test job failed on purpose");
      if (cmd == "__test_echo") return args;
      if (cmd == "__test_alert") {
        // An alert as the core would raise it, past the lock gate: new mail may arrive while
        // the app is locked, and what the desktop then shows is under test.
        if (!args.is_object()) return fail(CoreError::invalid("Bad request."));
        Alert alert{args.value("title", ""), args.value("subtitle", ""), args.value("body", ""), std::nullopt,
                    args.value("sound", false)};
        if (args.contains("account_id")) {
          alert.opens = AlertTarget{args.value("account_id", std::int64_t{0}), args.value("thread_id", "")};
        }
        engine.host().alert_sender(alert);
        return Json(nullptr);
      }
      // The AI features in the real window: every AI request answered by a script the test loads
      // (as the browser tests' core host does), and the requests made so far.
      if (cmd == "__test_ai_script") {
        return load_ai_script_for_testing(engine.services().ai, engine.secrets(), args);
      }
      if (cmd == "__test_ai_requests") {
        Json requests = Json::array();
        if (const auto script = engine.services().ai.scripted()) {
          for (const ScriptedModel::Request& r : script->requests()) requests.push_back(ScriptedModel::to_json(r));
        }
        return Json{{"requests", std::move(requests)}};
      }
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

void on_quit(GSimpleAction*, GVariant*, gpointer gtk) {
  if (g_app != nullptr) quit_when_work_is_done(*g_app);
  else g_application_quit(G_APPLICATION(gtk));
}

void on_settings(GSimpleAction*, GVariant*, gpointer) {
  if (g_app != nullptr && g_app->main != nullptr) open_settings(*g_app, true);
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
  startup_mark("GTK started");
  // The icon of the desktop entry (hicolor theme), for every window.
  gtk_window_set_default_icon_name(host::kAppId);
  // Whatever window has the focus: Ctrl+Q quits the whole app (once the main page sent what waits
  // for its undo), Ctrl+comma opens the settings in the main window (or closes them there),
  // Ctrl+Shift+V pastes without formatting.
  add_app_action(gtk, "quit", on_quit, "<Control>q");
  add_app_action(gtk, "settings", on_settings, "<Control>comma");
  add_app_action(gtk, "paste-plain", on_paste_plain, "<Control><Shift>v");
}

// The second half of the start, on the main thread once the store is open: what reads the
// settings (the taskbar entry, the tray) is made, then the pages' calls that waited for it run.
void store_opened(App& app, Result<std::unique_ptr<host::EngineHost>> started) {
  if (!started) fail_start(started.error().message());
  app.engine = std::move(*started);
  // The lock flag goes up before any page's engine call runs: those calls wait for this step.
  lock::start();
  app.locked_watch = std::make_unique<host::LockedWatch>(app.engine->engine());
  // Outside AI apps reach the app through its MCP socket from here on (no socket on the
  // in-memory store of a store that failed to open).
  if (const auto socket = host::mcp_socket_path()) (void)app.engine->serve_mcp(*socket);
  startup_mark("store opened");
  if (app.engine->key_missing()) {
    // The keyring lost the store's key: the old mail can't be read, and the user should know why
    // the app looks new.
    banners::show_alert(app.engine->engine(),
                        Alert{"Your saved mail couldn't be opened", "",
                              "Its key was missing from your keyring, so Velmio started fresh. Add your email "
                              "accounts again and your mail will download again.",
                              std::nullopt, false});
  }
  // The taskbar entry stands for the dock icon.
  if (!setting_on(app, "show_in_dock")) gtk_window_set_skip_taskbar_hint(app.main->window, TRUE);
  add_tray(app);
  // The autostart entry is written again at every start, so a program that moved names its new
  // path; the idle worker starts once.
  login_item::set_open_at_login(setting_on(app, "open_at_login"));
  idle::start(app.engine->engine());
  // The main page's first list is All Inbox's first page (or one of its tabs, which read the same
  // tables): read here, while the web process starts and the page loads, it brings the store's
  // pages for it from disk before the page asks, which on a cold start took most of a second.
  // The answer is dropped; a page that asks meanwhile reads beside it.
  if (app.waiting_for_store.empty()) {
    app.engine->call("list_all", Json{{"role", "inbox"}, {"limit", 200}, {"unread_only", false}, {"offset", 0}},
                     [](Result<Json>) {});
  }
  auto waiting = std::move(app.waiting_for_store);
  app.waiting_for_store.clear();
  for (auto& call : waiting) call();
}

// The allocator keeps what the commands' threads freed (a list's rows, a body's megabytes) in its
// arenas for later: after a 5,000-row scroll 45-70 MB of the app's heap was free but held. Every
// kTrimSeconds in which a command answered, it is handed back to the system (a few milliseconds).
constexpr guint kTrimSeconds = 10;

void keep_the_heap_trim() {
  g_timeout_add_seconds(kTrimSeconds, [](gpointer) -> gboolean {
    if (take_work_done()) {
#if !defined(__SANITIZE_ADDRESS__)
      malloc_trim(0);
#endif
    }
    return G_SOURCE_CONTINUE;
  }, nullptr);
}

void setup(App& app) {
  startup_mark("activated");
  keep_the_heap_trim();
  // The store opens (the keyring's answer, the key, the migrations) on a thread of its own while
  // the web process starts and the page loads: the page's first calls wait for it (cmd_call).
  app.opening = std::thread([kind = app.launch.kind]() {
    if (kind == Kind::Test) {
      // Test builds: VELMIO_TEST_STORE_DELAY_MS holds the store back, for the calls that wait.
      if (const char* delay = std::getenv("VELMIO_TEST_STORE_DELAY_MS")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::strtol(delay, nullptr, 10)));
      }
    }
    auto started = std::make_shared<Result<std::unique_ptr<host::EngineHost>>>(
        start_engine(kind, [](std::string_view event, const Json& payload) {
          on_main_thread([event = std::string(event), payload]() {
            if (g_app != nullptr) deliver_to_all(*g_app, event, payload);
          });
        }));
    on_main_thread([started]() {
      if (g_app != nullptr) store_opened(*g_app, std::move(*started));
    });
  });

  // The same folder the engine host keeps the store in.
  auto folder = host::data_folder();
  if (!folder) fail_start(folder.error().message());
  const std::string web_data = (*folder / "web").string();
  const std::string web_cache = (std::filesystem::path(g_get_user_cache_dir()) / host::kAppId).string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                                                   "base-cache-directory", web_cache.c_str(), nullptr);
  app.context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data,
                                                "memory-pressure-settings", web_memory_pressure(), nullptr));
  g_object_unref(data);
  // One page that never navigates away and keeps in its scripts what it loaded: no back-forward
  // cache and no cache of resources in memory (the files come from the program, the pictures from
  // the core, each at once when asked for again).
  webkit_web_context_set_cache_model(app.context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  startup_mark(app.launch.gpu_drawing ? "web context made" : "web context made (drawn without the GPU)");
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

  g_signal_connect(app.context, "initialize-web-extensions",
                   G_CALLBACK(+[](WebKitWebContext*, gpointer) { startup_mark("web process launching"); }), nullptr);

  follow_portal(app);
  apply_theme(app);
  startup_mark("theme followed");

  // Notifications are set up before any window: a click on one may come as soon as it shows.
  banners::ask(app);
  startup_mark("notifications asked");

  // The main page is asked for first; the panel's page follows it (load_panel_page). Events for
  // the panel until then are dropped: its page reads everything it shows as it starts.
  app.panel = &create_panel(app);
  app.main = &create_main_window(app);
  if (!app.launch.background) show_main_window(app);
  startup_mark("windows made");
  g_timeout_add_seconds(
      kPanelPageLatestSeconds,
      [](gpointer shell) -> gboolean {
        load_panel_page(*static_cast<App*>(shell));
        return G_SOURCE_REMOVE;
      },
      &app);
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

Result<std::unique_ptr<host::EngineHost>> start_engine(Kind kind, host::EventSink events) {
  return host::EngineHost::start(host_options(kind, std::move(events)));
}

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
  // A quit while the store was still opening (a migration, an encryption in place) waits for the
  // open to end rather than cut it short.
  if (app->opening.joinable()) app->opening.join();
  // GTK has cleaned up; command workers (a mail watch may hold one for minutes) are not waited for.
  std::fflush(stdout);
  std::fflush(stderr);
  restart_if_asked(app->launch.arguments);
  std::_Exit(status == 0 ? 0 : status);
}

}  // namespace velmio::shell
