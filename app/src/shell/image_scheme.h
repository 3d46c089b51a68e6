// The image scheme: the message view asks it for remote pictures, and the core fetches them.
#pragma once

#include <array>
#include <utility>

namespace velmio::shell {

inline constexpr const char* kImageScheme = "zibboimage";

// Every answer's headers, a refusal's too (the picture's type is added to a 200): each may be
// cached for a day, and each stays inert whatever it holds (no type sniffing, and a picture opened
// on its own, an SVG, runs nothing).
inline constexpr std::array<std::pair<const char*, const char*>, 4> kPictureHeaders{{
    {"Access-Control-Allow-Origin", "*"},
    {"Cache-Control", "max-age=86400"},
    {"X-Content-Type-Options", "nosniff"},
    {"Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; sandbox"},
}};

}  // namespace velmio::shell
