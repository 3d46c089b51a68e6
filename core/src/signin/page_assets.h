// What the page a browser sign-in ends on borrows from the app, embedded at build time.
#pragma once

#include <string_view>

namespace velmio::signin {

// The front end's design-token style sheet (ui/src/styles/tokens.css), as written.
std::string_view token_style_sheet();
// The program's logo picture (32 x 32 PNG bytes).
std::string_view logo_png();

}  // namespace velmio::signin
