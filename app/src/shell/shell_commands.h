// The shell commands a page may invoke, one function each; the bridge's table (bridge.cpp) names
// them. Each checks its arguments first and refuses a misfit before doing anything; otherwise it
// answers through the reply, at once or when its work ends. Main thread only.
#pragma once

#include "shell/app_rules.h"

namespace velmio::shell {

// One engine command through the engine host: {"cmd": text, "args": any}.
Checked<void> cmd_call(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_open_link(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_copy_text(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_print_page(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_app_version(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_show_main_window(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_hide_this_window(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_set_window_theme(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_set_dock_badge(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_set_dock_icon(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_set_menu_bar_icon(ShellWindow& w, const Json& args, const Reply& reply);
// Open at login: {"on": bool} writes or removes the autostart entry; answers null.
Checked<void> cmd_set_open_at_login(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_start_dragging(ShellWindow& w, const Json& args, const Reply& reply);
// Notifications: the target of the last click ([account id, thread id] or null), taken once;
// {"tone": text} plays a tone once and answers null at once.
Checked<void> cmd_clicked_banner(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_preview_alert_tone(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_selftest_share(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_selftest_report(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_selftest_click_banner(ShellWindow& w, const Json& args, const Reply& reply);
// The app lock: {"reason": text}; true, false, or the password check's failure as plain text.
Checked<void> cmd_unlock_app(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_prove_its_me(ShellWindow& w, const Json& args, const Reply& reply);
// Test builds only.
Checked<void> cmd_test_menu_bar_alert(ShellWindow& w, const Json& args, const Reply& reply);
// The sounds played so far, in order: a file's path or a theme sound's name.
Checked<void> cmd_test_tones(ShellWindow& w, const Json& args, const Reply& reply);
Checked<void> cmd_test_advance_clock(ShellWindow& w, const Json& args, const Reply& reply);
// {"wallMs": integer, "monotonicMs": integer}: the app lock's clocks moved ahead.
Checked<void> cmd_test_advance_lock_clock(ShellWindow& w, const Json& args, const Reply& reply);
// The idle worker's readings as it takes them: {"idle_seconds": number or null, "on_power": bool}.
Checked<void> cmd_test_idle_readings(ShellWindow& w, const Json& args, const Reply& reply);
// What the app process's heap holds, for the window benchmark's memory table: {"malloc": {"arena",
// "mmapped", "in_use", "free", "releasable"}, "sqlite": {"used", "largest"}}, all in bytes.
Checked<void> cmd_test_memory(ShellWindow& w, const Json& args, const Reply& reply);

}  // namespace velmio::shell
