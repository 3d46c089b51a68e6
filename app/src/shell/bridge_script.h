// The page-side bridge object, injected at document start into the top frame of app pages only.
#pragma once

#include <string>
#include <string_view>

namespace velmio::shell {

// The name of the script message handler the bridge posts to.
inline constexpr const char* kHandlerName = "velmio";

// The user script for a window labelled `label`. `token` is a per-process random text that every
// message must carry: child frames, which get no user script, never learn it, so their own posts
// to the handler are refused. It appears only in the script's top level, never in the text of a
// function the page can read.
std::string bridge_script(std::string_view label, std::string_view token);

}  // namespace velmio::shell
