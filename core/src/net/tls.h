// The program's TLS client: one configuration for every connection it secures (IMAP streams
// here, the HTTP clients through the same trust anchors).
//
// TLS 1.2 and 1.3 only; the certificate chain and the host name are always verified; the trust
// anchors are the public web roots built into the executable when it is compiled, so the system's
// trust settings (files, environment variables) are never consulted at run time. Tests add their
// own CA through Options, which only code can set.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "net/net.h"

namespace velmio::tls {

struct Options {
  // More trusted roots in PEM form (an engine option for tests); empty for none.
  std::string extra_ca_pem{};
};

// A built client configuration; immutable once built and safe to share between threads. Its
// trust store is filled on first use: parsing the built-in roots is most of a short program's
// start-up, and most programs (a command that only reads the store) never open a connection.
class Config {
 public:
  ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // The underlying OpenSSL SSL_CTX*, its trust store filled, for this module's own use.
  void* native() const;

 private:
  friend Result<std::shared_ptr<Config>> client_config(const Options&);
  Config(void* ctx, std::string extra_ca_pem) : ctx_(ctx), extra_ca_pem_(std::move(extra_ca_pem)) {}
  void* ctx_;
  std::string extra_ca_pem_;  // already checked to hold certificates
  mutable std::once_flag trust_filled_;
};

// What the server's certificate must name: a DNS name or an IP address literal.
struct ServerName {
  std::string text;  // the DNS name (without a root dot), or the address in canonical form (IPv6 bare)
  bool is_ip = false;

  bool operator==(const ServerName&) const = default;
};

// Client configuration: TLS 1.2 and 1.3 only, certificate + host-name verification always on,
// trust anchors built into the executable (plus options.extra_ca_pem). CoreError::Network with the
// TLS library's text when it cannot be built, CoreError::Invalid when extra_ca_pem holds no
// certificate.
[[nodiscard]] Result<std::shared_ptr<Config>> client_config(const Options& options = {});

// Turns a host text into a server name (DNS name or bare IP literal); none when it is neither
// (spaces, brackets, empty labels, other characters).
std::optional<ServerName> server_name(std::string_view host);

// Performs the handshake over `plain` (SNI = the name when it is a DNS name; the name verified
// against the certificate). Handshake failures come back as IoError with the TLS library's text
// (a refused certificate names the verification failure); time-outs with timed_out.
net::Io<std::unique_ptr<net::Stream>> connect(std::unique_ptr<net::Stream> plain, const Config& config,
                                              const ServerName& name, net::Clock::time_point deadline);

// The built-in trust anchors as one PEM text (what the HTTP clients hand to their TLS stack).
std::string_view builtin_roots_pem();

}  // namespace velmio::tls
