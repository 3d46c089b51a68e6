// Which addresses are the app's own pages: the only ones the windows show and the only ones whose
// top frame may use the app's commands.
#pragma once

#include <string_view>

namespace velmio::shell {

// The scheme of the app's pages; they live at host "localhost".
inline constexpr const char* kAppScheme = "zibbo";
inline constexpr const char* kAppStart = "zibbo://localhost/";
// The development server a dev build shows instead.
inline constexpr const char* kDevServer = "http://127.0.0.1:5177/";

// True for: an app-scheme address at host "localhost"; about:blank and about:srcdoc; a blob:
// address whose inner address is one of these (never a blob of a blob); and, in a dev build only,
// an http address of the development server (host and port).
bool our_page(std::string_view url, bool dev_build);

}  // namespace velmio::shell
