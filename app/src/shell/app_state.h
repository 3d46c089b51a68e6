// The application's state, shared by the parts of the shell: the windows, the engine host, the
// tray, the theme; and the small steps each part takes on it (delivering an event to the pages,
// bringing a window to the front, handing an address to the desktop). Main thread only, except
// on_main_thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "crypto/crypto.h"
#include "host/engine_host.h"
#include "host/locked_watch.h"
#include "shell/app.h"
#include "shell/app_rules.h"
#include "shell/policy.h"
#include "shell/tray.h"
#include "shell/tray_rules.h"

namespace velmio::shell {

struct App;

struct ShellWindow {
  std::string label;
  App* app = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The long texts of one answer, held until its page has fetched every chunk (take_large_texts).
struct HeldTexts {
  ShellWindow* window = nullptr;
  std::vector<std::string> texts;
  std::vector<std::vector<std::size_t>> ends;  // chunk_ends of each text
  std::size_t chunks_left = 0;
};

struct App {
  Launch launch;
  const AssetTable* assets = nullptr;
  std::string token = crypto::random_hex(24);
  GtkApplication* gtk = nullptr;
  WebKitWebContext* context = nullptr;
  std::unique_ptr<host::EngineHost> engine;
  // New mail while locked; made with the engine, woken by every change of the lock.
  std::unique_ptr<host::LockedWatch> locked_watch;
  std::vector<std::unique_ptr<ShellWindow>> windows;
  ShellWindow* main = nullptr;
  ShellWindow* panel = nullptr;
  std::unique_ptr<Timers> timers;
  ManualTimers* manual_timers = nullptr;  // test builds: the timers, moved by a test command
  std::unique_ptr<Tray> tray;
  // What had the focus just before the tray menu opened: the panel, or else (then) the main window.
  InFront in_front;
  // The theme the pages asked for last ("light", "dark", anything else: the system's) and the
  // settings portal's colour scheme (1: prefers dark).
  std::string theme = "system";
  guint32 portal_scheme = 0;
  GDBusConnection* session = nullptr;
  bool panel_page_asked = false;  // load_panel_page ran
  // Long texts of answers their pages are still fetching, by id; a page that loads again lets its
  // own go.
  std::map<std::uint64_t, HeldTexts> held_texts;
  bool snapshot_taken = false;
  bool quitting = false;  // the user asked to quit: the main page is finishing its pending work
  // The store opens on a thread while the main page loads: until it is open `engine` is null and
  // the pages' engine calls wait here, in their order.
  std::vector<std::function<void()>> waiting_for_store;
  std::thread opening;  // opens the store; joined before the process ends

  bool dev() const { return launch.kind == Kind::Dev; }
  const char* policy() const { return dev() ? kDevPolicy : kReleasePolicy; }
};

// The one application of the process; main thread only.
extern App* g_app;

// Runs `fn` on the main thread, always from the main loop (from any thread; on the main thread it
// runs later, never inside the caller). A function queued when the loop has ended never runs.
void on_main_thread(std::function<void()> fn);
// Whether the caller is the main thread (the one running the main loop).
bool is_main_thread();

// A command answered (any thread); take_work_done answers whether one did since it was last asked.
void note_work_done();
bool take_work_done();

// With VELMIO_TIMING set, writes one start-up step on standard error, as the engine's timing
// lines are written: "[   12ms since launch] start: <step> (at <wall-clock ms>)". The wall clock
// lets a launcher put the steps beside its own instants (the spawn, the page's first paint).
void startup_mark(std::string_view step);
// Whether VELMIO_TIMING asked for those lines: callers that build a step's text check it first.
bool startup_marks_wanted();

// Hands one address to the desktop's default handler (browser, mail program), through GIO: the
// address is one argument of the handler, never part of a shell command. Failures are ignored.
void launch_uri(const std::string& uri);

// Links the user followed: http, https and mailto only, as a valid URI; the scheme in lower case.
void open_link_outside(std::string_view address);

// An event for the page of `w`, when it shows one of the app's pages.
void deliver(ShellWindow& w, std::string_view event, const Json& payload);
void deliver_to_all(App& app, std::string_view event, const Json& payload);

// Brings a shown window to the front with the focus, at the activation's time or, without one,
// the X server's now: GDK's own fallback (its last user event) can be older than the focus change
// of a window hidden since, and the request would be ignored.
void present(GtkWindow* window, guint32 time);

void show_main_window(App& app);

// The user's quit (Ctrl+Q, the tray's "Quit"): both windows go away at once, the main page sends
// what is waiting for its undo (its own and the panel's) within the limits it keeps, and then the
// app ends. With nothing pending, or no app page to ask, it ends at once.
void quit_when_work_is_done(App& app);

// The main window, shown, with its page's settings open. `toggle` is the Ctrl+comma accelerator's
// ask, which the window takes before its page sees the key: the page closes settings already open.
void open_settings(App& app, bool toggle = false);

}  // namespace velmio::shell
