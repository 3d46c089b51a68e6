// The network guard and the byte streams every mail connection runs over.
//
// Addresses typed by users, found in mail or learned from documents on the web could point the
// program at machines inside the user's own network. This module is the one place that decides
// whether an IP address is on the public internet, reads the host and port of a web address,
// resolves names with that check and opens TCP connections to mail servers.
//
// Callers pass the engine switch that applies to them as `check_address`:
// `check_server_addresses` (off as the engine is built) for mail servers, autoconfig documents and
// calendar servers; `check_link_addresses` (on) for links taken from mail that the program follows.
//
// Every function here is free of shared state and may be called from any thread. Name resolution
// goes through a `Resolver` so tests can count and script look-ups; the default is the system's.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "base/error.h"

namespace velmio::net {

using Clock = std::chrono::steady_clock;

// A failed read, write, connect or handshake: the system's or the TLS library's own words, and
// whether the cause was the caller's deadline passing.
struct IoError {
  bool timed_out = false;
  std::string text;
};
template <class T>
using Io = tl::expected<T, IoError>;

// One connected byte stream (TCP or TLS). Not thread-safe: one user at a time. Destroying it
// closes the connection.
class Stream {
 public:
  virtual ~Stream() = default;
  // Reads 1..buf.size() bytes; 0 means the peer closed the stream. Waits at most until deadline
  // (a deadline already past still takes bytes that are ready without waiting).
  virtual Io<std::size_t> read_some(std::span<std::byte> buf, Clock::time_point deadline) = 0;
  // Writes every byte or fails; waits at most until deadline.
  virtual Io<void> write_all(std::span<const std::byte> data, Clock::time_point deadline) = 0;
};

// The text a deadline that passed carries in IoError and in the CoreError::Network of
// connect_server; callers that time steps put their own step name in front.
inline constexpr std::string_view kTimedOut = "timed out";

// ---- addresses ----

// An IPv4 address (first four octets used) or an IPv6 address (sixteen octets, network order).
struct IpAddress {
  bool v6 = false;
  std::array<std::uint8_t, 16> octets{};

  static IpAddress v4_of(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  // Parses a bare address literal ("10.0.0.1", "2001:db8::1"); none for anything else
  // (brackets, zone ids and ports are not address literals).
  static std::optional<IpAddress> parse(std::string_view text);
  // The canonical text: dotted quad, or RFC 5952 IPv6 without brackets.
  std::string text() const;

  bool operator==(const IpAddress&) const = default;
};

struct SocketAddress {
  IpAddress ip;
  std::uint16_t port = 0;

  bool operator==(const SocketAddress&) const = default;
};

// True when the IPv4 address is in one of the ranges that are not on the public internet (this
// network, private, shared NAT space, loopback, link-local, protocol assignments, documentation,
// 6to4 relay anycast, benchmarking, multicast, reserved).
bool private_v4(std::array<std::uint8_t, 4> v4);
// IPv4 by private_v4; IPv6 by its own table, where the forms that embed an IPv4 address
// (compatible, mapped, NAT64, 6to4, Teredo) take the embedded address's verdict.
bool private_address(const IpAddress& ip);
// True when the list is not empty and no address in it is private.
bool all_public(std::span<const SocketAddress> addresses);
// CoreError::Invalid "<host> isn't on the public internet, so it can't be reached from here."
CoreError not_public(std::string_view host);

// ---- name resolution ----

// Turns (host, port) into socket addresses. Implementations must be thread-safe.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // The addresses in the order to try them; an error carries the resolver's own text.
  // Waits at most until deadline (then IoError{timed_out = true}).
  virtual Io<std::vector<SocketAddress>> resolve(std::string_view host, std::uint16_t port,
                                                 Clock::time_point deadline) = 0;
};
// The operating system's resolver (getaddrinfo). A look-up that outlives its deadline is
// abandoned: the caller returns at the deadline and the look-up ends on its own thread.
Resolver& system_resolver();

// ---- web addresses ----

struct WebHost {
  std::string host;  // as the URL parser normalised it; an IPv6 literal without brackets
  std::uint16_t port = 0;

  bool operator==(const WebHost&) const = default;
};

// The host and port of an https address (http too when allow_http). None for: a backslash
// anywhere, a text that does not parse as an absolute URL, another scheme, a user name or
// password, no host. The port is the explicit one, else 443 / 80. No network.
std::optional<WebHost> web_host(std::string_view address, bool allow_http);

// web_host, then resolution: the first address when every resolved address is public; none on
// any refusal or look-up failure.
[[nodiscard]] std::optional<SocketAddress> public_web_address(std::string_view address, bool allow_http,
                                                              Clock::time_point deadline,
                                                              Resolver& resolver = system_resolver());

// ---- mail servers ----

// Resolves (host, port) (brackets around the host stripped) and requires every address to be
// public; the first one is returned. Look-up failure: CoreError::Network "Could not find the
// server <host>."; a private or empty answer: not_public(host), the host as the caller gave it.
[[nodiscard]] Result<SocketAddress> public_server_address(std::string_view host, std::uint16_t port,
                                                          Clock::time_point deadline,
                                                          Resolver& resolver = system_resolver());

// Resolves and connects. check_address on: public_server_address (its error unchanged), then
// one TCP connection to that address. Off: the host (an IPv6 literal must be bare) is resolved and
// each address is tried in turn; no address at all is CoreError::Network "could not resolve to any
// address", every attempt failing the last attempt's error. Connection and look-up failures are
// CoreError::Network with the system's text; a deadline that passes first is CoreError::Network
// kTimedOut.
[[nodiscard]] Result<std::unique_ptr<Stream>> connect_server(std::string_view host, std::uint16_t port,
                                                             bool check_address, Clock::time_point deadline);
[[nodiscard]] Result<std::unique_ptr<Stream>> connect_server(std::string_view host, std::uint16_t port,
                                                             bool check_address, Clock::time_point deadline,
                                                             Resolver& resolver);

// The host a client that resolves names itself (SMTP) should dial: the host unchanged when
// check_address is off (nothing resolved), else the checked address's IP text (IPv6 bare), so the
// connection goes to the address that was checked.
[[nodiscard]] Result<std::string> server_to_dial(std::string_view host, std::uint16_t port, bool check_address,
                                                 Clock::time_point deadline, Resolver& resolver = system_resolver());

// One TCP connection to exactly this address (no resolution).
[[nodiscard]] Io<std::unique_ptr<Stream>> connect_tcp(const SocketAddress& address, Clock::time_point deadline);

}  // namespace velmio::net
