// The network guard: which addresses are public, web-address hosts, checked resolution and the
// connections to mail servers.

#include "net/net.h"
#include "base/ascii.h"
#include "base/decimal.h"
#include "net/host_name.h"

#include <arpa/inet.h>

#include <algorithm>

#include <curl/curl.h>

#include <cstring>

namespace velmio::net {

// ---- addresses ----

IpAddress IpAddress::v4_of(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IpAddress ip;
  ip.octets[0] = a;
  ip.octets[1] = b;
  ip.octets[2] = c;
  ip.octets[3] = d;
  return ip;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  std::string s(text);
  IpAddress ip;
  if (::inet_pton(AF_INET, s.c_str(), ip.octets.data()) == 1) return ip;
  ip.v6 = true;
  if (::inet_pton(AF_INET6, s.c_str(), ip.octets.data()) == 1) return ip;
  return std::nullopt;
}

std::string IpAddress::text() const {
  char buf[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(v6 ? AF_INET6 : AF_INET, octets.data(), buf, sizeof buf);
  return buf;
}

namespace {

using V4 = std::array<std::uint8_t, 4>;

std::uint32_t as_u32(V4 v) {
  return (std::uint32_t{v[0]} << 24) | (std::uint32_t{v[1]} << 16) | (std::uint32_t{v[2]} << 8) | v[3];
}

V4 v4_at(const std::array<std::uint8_t, 16>& o, std::size_t at) { return {o[at], o[at + 1], o[at + 2], o[at + 3]}; }

bool zero(const std::array<std::uint8_t, 16>& o, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (o[i] != 0) return false;
  }
  return true;
}

struct Range4 {
  std::uint32_t base;
  int bits;
};

constexpr std::uint32_t ip4(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

constexpr Range4 kPrivateV4[] = {
    {ip4(0, 0, 0, 0), 8},       {ip4(10, 0, 0, 0), 8},     {ip4(100, 64, 0, 0), 10},  {ip4(127, 0, 0, 0), 8},
    {ip4(169, 254, 0, 0), 16},  {ip4(172, 16, 0, 0), 12},  {ip4(192, 0, 0, 0), 24},   {ip4(192, 0, 2, 0), 24},
    {ip4(192, 88, 99, 0), 24},  {ip4(192, 168, 0, 0), 16}, {ip4(198, 18, 0, 0), 15},  {ip4(198, 51, 100, 0), 24},
    {ip4(203, 0, 113, 0), 24},  {ip4(224, 0, 0, 0), 4},    {ip4(240, 0, 0, 0), 4},
};

}  // namespace

bool private_v4(V4 v4) {
  std::uint32_t a = as_u32(v4);
  for (const auto& r : kPrivateV4) {
    std::uint32_t mask = ~std::uint32_t{0} << (32 - r.bits);
    if ((a & mask) == r.base) return true;
  }
  return false;
}

bool private_address(const IpAddress& ip) {
  const auto& o = ip.octets;
  if (!ip.v6) return private_v4(v4_at(o, 0));
  // :: and ::1
  if (zero(o, 0, 15) && o[15] <= 1) return true;
  // IPv4-compatible ::a.b.c.d: the first 96 bits zero.
  if (zero(o, 0, 12)) return private_v4(v4_at(o, 12));
  // IPv4-mapped ::ffff:a.b.c.d
  if (zero(o, 0, 10) && o[10] == 0xff && o[11] == 0xff) return private_v4(v4_at(o, 12));
  // NAT64 64:ff9b::/96
  if (o[0] == 0x00 && o[1] == 0x64 && o[2] == 0xff && o[3] == 0x9b && zero(o, 4, 12)) return private_v4(v4_at(o, 12));
  // 6to4 2002::/16: the IPv4 address in bits 16..47.
  if (o[0] == 0x20 && o[1] == 0x02) return private_v4(v4_at(o, 2));
  // Teredo 2001:0::/32: the client's IPv4 address is the last 32 bits inverted.
  if (o[0] == 0x20 && o[1] == 0x01 && o[2] == 0 && o[3] == 0) {
    V4 v = v4_at(o, 12);
    for (auto& b : v) b = static_cast<std::uint8_t>(~b);
    return private_v4(v);
  }
  if ((o[0] & 0xfe) == 0xfc) return true;                  // fc00::/7 unique local
  if (o[0] == 0xff) return true;                           // ff00::/8 multicast
  if (o[0] == 0xfe && (o[1] & 0x80) == 0x80) return true;  // fe80::/9 link-local and old site-local
  if (o[0] == 0x00 && o[1] == 0x64 && o[2] == 0xff && o[3] == 0x9b && o[4] == 0x00 && o[5] == 0x01) {
    return true;  // 64:ff9b:1::/48 local-use NAT64
  }
  if (o[0] == 0x01 && o[1] == 0x00 && zero(o, 2, 8)) return true;                // 100::/64 discard-only
  if (o[0] == 0x20 && o[1] == 0x01 && o[2] == 0x0d && o[3] == 0xb8) return true;  // 2001:db8::/32
  return false;
}

bool all_public(std::span<const SocketAddress> addresses) {
  if (addresses.empty()) return false;
  for (const auto& a : addresses) {
    if (private_address(a.ip)) return false;
  }
  return true;
}

CoreError not_public(std::string_view host) {
  return CoreError::invalid(std::string(host) + " isn't on the public internet, so it can't be reached from here.");
}

// ---- web addresses ----

namespace {

struct CurlUrl {
  CURLU* h = curl_url();
  ~CurlUrl() { curl_url_cleanup(h); }
  CurlUrl() = default;
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;

  std::optional<std::string> part(CURLUPart what, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(h, what, &out, flags) != CURLUE_OK || out == nullptr) return std::nullopt;
    std::string s(out);
    curl_free(out);
    return s;
  }
};

std::string_view strip_brackets(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  return host;
}

}  // namespace

std::optional<WebHost> web_host(std::string_view address, bool allow_http) {
  // A backslash is a path separator to some URL parsers and not to others; refusing it before
  // parsing leaves no room for two readings of one address.
  if (address.find('\\') != std::string_view::npos) return std::nullopt;
  if (address.find('\0') != std::string_view::npos) return std::nullopt;
  CurlUrl url;
  if (url.h == nullptr) return std::nullopt;
  std::string text(address);
  if (curl_url_set(url.h, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = url.part(CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  std::uint16_t default_port = 0;
  if (*scheme == "https") {
    default_port = 443;
  } else if (*scheme == "http" && allow_http) {
    default_port = 80;
  } else {
    return std::nullopt;
  }
  if (auto user = url.part(CURLUPART_USER); user && !user->empty()) return std::nullopt;
  if (auto password = url.part(CURLUPART_PASSWORD); password && !password->empty()) return std::nullopt;
  // A zone id names an interface of this machine; it has no place in a web address.
  if (url.part(CURLUPART_ZONEID)) return std::nullopt;
  auto host = url.part(CURLUPART_HOST);
  if (!host) return std::nullopt;
  std::string bare = ascii::lower(strip_brackets(*host));
  if (bare.empty()) return std::nullopt;
  // An international name is checked, pinned and requested in its ASCII (IDNA) form, converted
  // once here: what the guard checks is then exactly the name the HTTP client resolves. (Our own
  // converter: libcurl 7.88 leaks when asked for that form and it fails.) ASCII names are kept
  // as they are, as the client keeps them.
  const bool international = std::any_of(bare.begin(), bare.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (international) {
    auto name = host_ascii(bare);
    if (!name) return std::nullopt;
    bare = std::move(*name);
  }
  WebHost out{std::move(bare), default_port};
  if (auto port = url.part(CURLUPART_PORT)) {
    // libcurl has checked that the port is digits only.
    const auto p = decimal::parse_unsigned(*port, 65535);
    if (!p) return std::nullopt;
    out.port = static_cast<std::uint16_t>(*p);
  }
  return out;
}

namespace {

// Resolves (host, port); an IP literal is answered without a look-up.
Io<std::vector<SocketAddress>> resolve(std::string_view host, std::uint16_t port, Clock::time_point deadline,
                                       Resolver& resolver) {
  if (auto ip = IpAddress::parse(host)) return std::vector<SocketAddress>{SocketAddress{*ip, port}};
  return resolver.resolve(host, port, deadline);
}

CoreError to_core(const IoError& e) { return CoreError::network(e.timed_out ? std::string(kTimedOut) : e.text); }

}  // namespace

std::optional<SocketAddress> public_web_address(std::string_view address, bool allow_http, Clock::time_point deadline,
                                                Resolver& resolver) {
  auto wh = web_host(address, allow_http);
  if (!wh) return std::nullopt;
  auto list = resolve(wh->host, wh->port, deadline, resolver);
  if (!list || !all_public(*list)) return std::nullopt;
  return list->front();
}

// ---- mail servers ----

Result<SocketAddress> public_server_address(std::string_view host, std::uint16_t port, Clock::time_point deadline,
                                            Resolver& resolver) {
  auto list = resolve(strip_brackets(host), port, deadline, resolver);
  if (!list) {
    if (list.error().timed_out) return fail(to_core(list.error()));
    return fail(CoreError::network("Could not find the server " + std::string(host) + "."));
  }
  if (!all_public(*list)) return fail(not_public(host));
  return list->front();
}

Result<std::unique_ptr<Stream>> connect_server(std::string_view host, std::uint16_t port, bool check_address,
                                               Clock::time_point deadline) {
  return connect_server(host, port, check_address, deadline, system_resolver());
}

Result<std::unique_ptr<Stream>> connect_server(std::string_view host, std::uint16_t port, bool check_address,
                                               Clock::time_point deadline, Resolver& resolver) {
  if (check_address) {
    auto address = public_server_address(host, port, deadline, resolver);
    if (!address) return fail(address.error());
    auto stream = connect_tcp(*address, deadline);
    if (!stream) return fail(to_core(stream.error()));
    return std::move(*stream);
  }
  auto list = resolve(host, port, deadline, resolver);
  if (!list) return fail(to_core(list.error()));
  if (list->empty()) return fail(CoreError::network("could not resolve to any address"));
  IoError last;
  for (const auto& a : *list) {
    auto stream = connect_tcp(a, deadline);
    if (stream) return std::move(*stream);
    last = stream.error();
    if (last.timed_out) break;  // the deadline is shared: no time is left for the next address
  }
  return fail(to_core(last));
}

Result<std::string> server_to_dial(std::string_view host, std::uint16_t port, bool check_address,
                                   Clock::time_point deadline, Resolver& resolver) {
  if (!check_address) return std::string(host);
  auto address = public_server_address(host, port, deadline, resolver);
  if (!address) return fail(address.error());
  return address->ip.text();
}

}  // namespace velmio::net
