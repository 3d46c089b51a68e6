// The one-click way out of a mailing list: judging the list's address before anything is sent
// to it, the pinned client of the POST, and the local page that lets the user's browser make the
// same POST when the program's own request was not accepted.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http.h"
#include "net/net.h"
#include "services/outside.h"

namespace velmio::spam {

// How long one one-click request may take, and the wait before the one retry.
inline constexpr std::chrono::seconds kOneClickLimit{25};
inline constexpr std::chrono::seconds kOneClickRetryWait{2};
// The body of the one-click request (26 bytes).
inline constexpr std::string_view kOneClickBody = "List-Unsubscribe=One-Click";

// What the guard says of a list's https address.
struct LinkCheck {
  enum class Verdict {
    Public,      // every resolved address is public: `address` is the one to use
    Refused,     // not a plain https address, a user name or password in it, or a private address
    Unresolved,  // the host could not be looked up
  };
  Verdict verdict = Verdict::Refused;
  net::IpAddress address{};
};

// The address judged: net::web_host (https only), then the literal or one look-up through the
// guard's resolver, every answer checked with its address rule.
LinkCheck check_link(std::string_view link, const WebGuard& guard);

// The client of one POST to the link: pinned to the accepted address (no second look-up), the
// guard's trust roots, kOneClickLimit per request, no redirects followed. None when it cannot be
// made.
std::optional<http::Client> one_click_client(std::string_view link, const net::IpAddress& address,
                                             const tls::Options& tls);

// Writes the page that POSTs "List-Unsubscribe=One-Click" to the link in the browser, as a new
// file "velmio-unsubscribe-<message id>-<nanoseconds>.html" in the temporary folder (never an
// existing one, never through a link, mode 0600), and gives its file: URL. None on any failure.
std::optional<std::string> one_click_page(std::int64_t message_id, std::string_view link);

}  // namespace velmio::spam
