// The one HTTP client layer (libcurl) for every request the core sends to the web: the engine's
// shared clients, the account-server and AI clients, and the pinned clients of the network guard.
//
// A Client is a set of fixed settings (time limit, redirect policy, user agent, response size
// cap, trust anchors, optional pinned address); each `send` is one synchronous exchange on its own
// connection handle, so one Client may be used from many threads at once. TLS is 1.2 or 1.3 with
// the certificate and host name verified against the program's built-in roots (plus
// tls::Options::extra_ca_pem); the system's trust settings are never read. Responses are
// decompressed (gzip, deflate, brotli) and capped after decompression.
//
// Header values are never written anywhere by this layer (the transfer library's verbose output
// is never switched on, and error texts carry only the library's words), so credential headers
// such as "Authorization" and "x-api-key" stay between the caller and the peer.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "net/net.h"
#include "net/tls.h"

namespace velmio::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
  long status = 0;
  Headers headers;  // of the last response when redirects were followed, in arrival order
  std::string body;

  // The first header of that name (ASCII case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Request {
  std::string method = "GET";  // GET, HEAD, POST, PUT, PATCH, DELETE, ...
  std::string url{};
  Headers headers{};
  std::string body{};  // sent when not empty (and always for POST, PUT and PATCH)
  std::optional<std::chrono::milliseconds> time_limit{};  // replaces the client's limit for this call
  // When set, judges each answer's status and headers (interim 1xx ones excepted) before any body
  // byte is read: false ends the exchange there and `send` answers the head with an empty body (nothing more is read).
  // A length announced over the client's cap is then no failure by itself: the head is judged
  // first, and the body counted against the cap as it arrives.
  std::function<bool(long status, const Headers& headers)> accept_head{};
  // When set, the body goes here piece by piece as it arrives instead of into Response::body; the
  // final status and headers are known by then (`head`, whose body stays empty). The pieces count
  // against the client's body cap and the whole exchange, stream included, stays under its time
  // limit. False ends the exchange as a CoreError::Network.
  std::function<bool(const Response& head, std::string_view piece)> receive_body{};
};


// The one host and port a client may reach, and the checked address its connections go to; the
// client never resolves the name again (and uses no proxy, which would).
struct Pin {
  std::string host;
  std::uint16_t port = 0;
  net::IpAddress address;
};

struct ClientOptions {
  std::chrono::milliseconds time_limit{std::chrono::seconds(60)};  // for each whole exchange
  // 0: a redirect answer reaches the caller unchanged; n: at most n are followed (http/https only).
  int max_redirects = 0;
  std::string user_agent{};  // empty: no User-Agent header
  std::size_t max_body_bytes = std::size_t{64} << 20;
  // Zero: only time_limit. Otherwise also a CoreError::Network when the final head has not come
  // within this time of the start, or when no body piece comes within it of the head or the last
  // piece, so a server that goes quiet is left long before the whole exchange's limit.
  std::chrono::milliseconds quiet_limit{0};
  tls::Options tls{};
  std::optional<Pin> pin{};
  // Tests only (set through SignInService::with_plain_http_for_testing, never from a setting):
  // "host:port:connect-host:connect-port" entries that send a connection elsewhere while keeping
  // the Host header and the certificate's name check.
  std::vector<std::string> connect_to{};
};

class Client {
 public:
  // Builds the TLS configuration once (tls::client_config): its errors are this call's.
  [[nodiscard]] static Result<Client> make(ClientOptions options);

  // One exchange. An answer with any status is a Response; a failure to connect, a refused
  // certificate, the time limit passing or a body over the cap is CoreError::Network with the
  // library's words (the cap: "The response is larger than <n> bytes."). A pinned client
  // refuses (CoreError::Invalid) an address whose host or port is not the pinned one.
  [[nodiscard]] Result<Response> send(const Request& request) const;

  // The answer of the first of several exchanges to end, with its place in the list.
  struct First {
    std::size_t index = 0;
    Result<Response> response;
  };
  // Starts every exchange at once, each on a connection of its own, and answers with the first
  // to end, whatever its outcome (as `send` would give it). The others are abandoned at that
  // moment: their connections are closed, unanswered. A request the client refuses before
  // anything is sent ends first. An empty list is CoreError::Invalid.
  [[nodiscard]] First send_first(std::span<const Request> requests) const;

  const ClientOptions& options() const;

 private:
  struct State;
  explicit Client(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

// The text of the CoreError::Network a body over the client's cap ends in.
std::string too_large_text(std::size_t max_body_bytes);

// The transfer library's one-time set-up (any thread, any number of times), before a first
// handle: done by the first transfer, not when a client is made, so a program that sends nothing
// never loads the library (cmake/load_late.cmake).
void global_init();

// Puts the program's TLS rules on a libcurl easy handle (CURL*) that another module drives itself
// (SMTP): only `config`'s trust store (the library's CA file and directory cleared), TLS 1.2 or
// 1.3, peer and host name verified. `config` must outlive every transfer of the handle.
void secure_curl_handle(void* curl_easy, const tls::Config& config);

// The engine's `web` client: user agent "Mail", at most 2 redirects, 60 s per request.
Client web_client(const tls::Options& tls = {});
// The engine's `plain_http` client: no redirects followed, 60 s per request.
Client plain_client(const tls::Options& tls = {});

}  // namespace velmio::http

namespace velmio::net {

// A client for one public web address: web_host and checked resolution (every resolved address
// public), then a client with the program's TLS settings, `time_limit` for each whole request, no
// redirects followed and no user agent, with the host pinned to the checked address when it is a
// name. None on any refusal or failure; the look-up itself is bounded by time_limit.
[[nodiscard]] std::optional<http::Client> public_pinned_client(std::string_view address,
                                                               std::chrono::milliseconds time_limit, bool allow_http,
                                                               const tls::Options& tls = {},
                                                               Resolver& resolver = system_resolver());

}  // namespace velmio::net
