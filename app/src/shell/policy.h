// The content security policy of the app's pages, sent as a header with every answer of the app
// scheme, set as the web view's default policy, and (outside dev builds) written into
// index.html as a <meta>.
//
// The page reaches no network address itself: connect-src stays with the page's own origin (no
// command endpoint exists on the network; commands go through the script message handler), and
// images come only from the page, data: and the image proxy's scheme. blob: frames are for the PDF
// preview.
#pragma once

namespace velmio::shell {

inline constexpr const char* kReleasePolicy =
    "default-src 'self'; connect-src 'self'; font-src 'self' data:; frame-src 'self' blob:; "
    "img-src 'self' data: zibboimage:; script-src 'self'; style-src 'self' 'unsafe-inline'";

// The development server's page: inline scripts and the server's live-reload socket as well.
inline constexpr const char* kDevPolicy =
    "default-src 'self'; connect-src 'self' ws://127.0.0.1:5177; font-src 'self' data:; "
    "frame-src 'self' blob:; img-src 'self' data: zibboimage:; script-src 'self' 'unsafe-inline'; "
    "style-src 'self' 'unsafe-inline'";

}  // namespace velmio::shell
