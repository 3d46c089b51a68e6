// The windows: the main window and the panel, each one web view showing the app's pages with the
// bridge's user script; what their pages may load and open; the tray icon and what its menu does
// to them. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "shell/app_state.h"

namespace velmio::shell {

// The handler of kAppScheme; `data` is the App. Answers the embedded front end's files at host
// "localhost" (404 for anything else), each with the page policy as a header.
void on_app_scheme(WebKitURISchemeRequest* request, gpointer data);

// The main window, with the app's start page loading.
ShellWindow& create_main_window(App& app);

// The panel: made once, hidden, then only moved, shown and hidden. Its page is not loaded yet
// (load_panel_page).
ShellWindow& create_panel(App& app);

// Loads the panel's page, once. The main page goes first: the panel's page (a web process of its
// own, its scripts and its first calls on the store) loads a second after the main page's first
// list was answered, or kPanelPageLatestSeconds after start, or as the panel is first shown,
// whichever comes first.
void load_panel_page(App& app);
inline constexpr unsigned kPanelPageLatestSeconds = 4;

// Whether the setting `key` of the store is "on".
bool setting_on(App& app, std::string_view key);

// The tray icon with its menu, and the timers that end its alerts (moved by hand in test builds).
void add_tray(App& app);

}  // namespace velmio::shell
