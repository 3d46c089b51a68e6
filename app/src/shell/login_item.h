// Open at login: an XDG autostart entry that every freedesktop session runs when the user logs in,
// starting the program in the background (no window until the user asks for one).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "shell/app_rules.h"

namespace velmio::shell::login_item {

// The Exec value of the entry for `program` with "--background": the program quoted by the
// Desktop Entry rules (a reserved character puts it in double quotes, every "%" doubled), then
// each backslash doubled for the key file. A refusal naming the reason for a path that cannot
// be written safely (a control character, invalid UTF-8).
[[nodiscard]] Checked<std::string> exec_line(std::string_view program);

// The file work: the entry is `folder`/`label`.desktop. Off removes it (a missing file is
// success); on creates the folder with its parents and writes the whole entry for `program`
// through a temporary file and a rename, replacing an older one. A refusal says what failed.
[[nodiscard]] Checked<void> set(const std::filesystem::path& folder, std::string_view label, std::string_view program,
                                bool on);

// The app's own entry: the running program ("/proc/self/exe") in the user's autostart folder.
// Nothing happens when the program's path cannot be read; a failure is written on standard error
// as "login item failed: <reason>" and goes no further.
void set_open_at_login(bool on);

}  // namespace velmio::shell::login_item
