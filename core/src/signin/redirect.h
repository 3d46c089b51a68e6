// The loopback end of a browser sign-in: a one-time listener on 127.0.0.1 that receives the
// provider's redirect, the small page the browser shows afterwards, and the "cancelled" error that
// every browser sign-in ends with when it is stopped.
//
// The listener serves nothing but the one redirect it waits for. Anything local can connect to it,
// so every connection gets a short deadline for its whole request line and a size cap, and the
// connections are read side by side: an idle or slow local connection cannot hold back the real
// redirect. Blocking calls on the caller's thread; the caller decides when to stop waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmio::signin {

// A TCP listener bound to 127.0.0.1 on a port the system chose. Closed when it goes.
class Listener {
 public:
  // Binds and listens; a failure is CoreError::Network with the system's text.
  [[nodiscard]] static Result<Listener> open();
  ~Listener();
  Listener(Listener&& other) noexcept;
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  std::uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  void close();

 private:
  Listener(int fd, std::uint16_t port) : fd_(fd), port_(port) {}
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Bounds on what one local connection may cost the wait.
struct RedirectLimits {
  // From accepting a connection to the end of its request line (a whole-request deadline, not a
  // per-read one, so a connection that trickles bytes is dropped as surely as a silent one).
  std::chrono::milliseconds read_limit{std::chrono::seconds(3)};
  std::size_t max_request = 8192;  // bytes read before the request line must have ended
  std::size_t max_pending = 16;    // connections read at once; the oldest goes when more arrive
};

// Asked between polls (about every 50 ms): an error ends the wait with it; none goes on.
using StopCheck = std::function<std::optional<CoreError>()>;

// Serves the listener until the redirect arrives. A "GET" of the expected path whose query has
// the expected state: with a code, answers "200 OK" with the "done" page and gives the code;
// without one (the provider sent an error), answers "200 OK" with the "stopped" page and gives
// cancelled(). Another path or a wrong or missing state: "404 Not Found", and the wait goes on.
// Requests that are not a GET of a path, not UTF-8, too long or too slow are closed unanswered.
// No time limit of its own: `stop` ends it. An accept failure is CoreError::Network.
[[nodiscard]] Result<std::string> wait_for_redirect(const Listener& listener, std::string_view state,
                                                    std::string_view path, const StopCheck& stop,
                                                    const RedirectLimits& limits = {});

// Writes one HTTP response (text/html, Content-Length, Connection: close, Cache-Control: no-store)
// and shuts the connection down. Errors are ignored.
void respond(int fd, std::string_view status, std::string_view body);

// The page shown in the browser after the redirect: outcome "done" or "stopped", and its title.
std::string finished_page(std::string_view outcome, std::string_view title);

// CoreError::Cloud {code "cancelled", message "Sign-in was cancelled."}.
CoreError cancelled();

}  // namespace velmio::signin
