// Remote pictures of messages, fetched on the message view's behalf.
//
// The web view never contacts a mail's servers itself: it asks the shell's image scheme, and the
// shell asks here. A picture is fetched only from a public address: every hop of a redirect chain
// is resolved once, every resolved address must be public, and the connection goes to the address
// that was checked (no second look-up, no proxy). Time, hops and size are capped so a message with
// hostile pictures cannot hold the program.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http.h"
#include "net/net.h"
#include "net/tls.h"

namespace velmio::images {

// Sent unchanged with every picture request, so the request looks like any mail reader's.
inline constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
inline constexpr std::size_t kMaxBytes = 20'971'520;
inline constexpr int kMaxRequests = 6;  // the first and up to five redirects
inline constexpr std::chrono::seconds kTimeLimit{20};
// Fetches running at once; the others wait for a slot.
inline constexpr std::ptrdiff_t kSlots = 8;

struct Picture {
  std::string content_type;  // as the server sent it
  std::string bytes;
};

// How addresses are looked up and judged. The program always uses the defaults (the system's
// resolver, net::private_address, the built-in trust roots); only tests pass others, to reach
// their loopback servers.
struct Guard {
  net::Resolver* resolver = nullptr;
  std::function<bool(const net::IpAddress&)> is_private{};
  tls::Options tls{};
};

// The remote address inside an image-scheme request path: leading "/" skipped, each "%" with two
// hex digits decoded (any other "%" kept), invalid UTF-8 replaced with U+FFFD.
std::string image_address(std::string_view path);

// CoreError::Invalid "That picture can't be shown.": every refusal.
CoreError refused();

// What one chain of pinned requests may do. The defaults are the message pictures' rules.
struct Hops {
  int max_requests = kMaxRequests;  // the first request and the redirects after it
  bool https_only = false;          // every hop, the first included
  std::string user_agent{kUserAgent};
  std::size_t max_bytes = kMaxBytes;
  std::chrono::milliseconds time_limit = kTimeLimit;  // of each request
  std::chrono::milliseconds quiet_limit{0};           // http::ClientOptions::quiet_limit
  // Judges a final answer's head before its body is read (a redirect's body is never read).
  std::function<bool(long status, const http::Headers& headers)> accept_head{};
};

// A client for one hop: the program's TLS settings, the hops' user agent, time and size limits,
// no proxy, no redirects followed, and the host pinned to `address` (a name is never looked up
// again). None when it cannot be built.
std::optional<http::Client> pinned_client(const net::WebHost& host, const net::IpAddress& address,
                                          const tls::Options& tls = {}, const Hops& hops = {});

// GETs `url` under `hops`, following redirects by hand; each hop's host is resolved once, every
// address must be public and the request goes to the first one. Refusals (a hop that is not
// allowed, too many redirects, a Location that won't read): refused(); a transport failure, the
// time limits or a body over the cap: the client's CoreError::Network
// (http::too_large_text(hops.max_bytes) for the cap).
[[nodiscard]] Result<http::Response> fetch_hops(std::string_view url, const Guard& guard, const Hops& hops);

// GETs `url`, following at most five redirects by hand; each hop's host is resolved once, every
// address must be public and the request goes to the first one. The final answer's body is read
// only when its head passes read_picture's checks. Refusals: refused(); a transport failure or the
// time limit: CoreError::Network with the client's text.
[[nodiscard]] Result<http::Response> fetch_pinned(std::string_view url, const Guard& guard = {});

// The picture of a final answer: status 2xx and a Content-Type of printable ASCII beginning
// "image/" (exactly), a body of at most kMaxBytes; otherwise refused().
[[nodiscard]] Result<Picture> read_picture(const http::Response& response);

// The whole fetch for the image scheme: an absolute http or https address, fetch_pinned, then
// read_picture. Waits for one of kSlots slots first. Any thread.
[[nodiscard]] Result<Picture> email_image(std::string_view address, const Guard& guard = {});

}  // namespace velmio::images
