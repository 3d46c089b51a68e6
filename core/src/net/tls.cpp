// The TLS client on OpenSSL, running over any net::Stream through memory BIOs so that every wait
// is the plain stream's own deadline-bounded read or write.

#include "net/tls.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <vector>

// The public web roots, generated from the build machine's CA bundle at build time.
extern "C" const char velmio_builtin_roots_pem[];
extern "C" const unsigned long velmio_builtin_roots_pem_size;

namespace velmio::tls {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};
using SslPtr = std::unique_ptr<SSL, SslFree>;

// The text of the newest OpenSSL error on this thread's queue (the queue is emptied).
std::string openssl_text(std::string fallback) {
  unsigned long last = 0;
  while (unsigned long e = ERR_get_error()) last = e;
  if (last == 0) return fallback;
  const char* reason = ERR_reason_error_string(last);
  if (reason != nullptr) return reason;
  char buf[256];
  ERR_error_string_n(last, buf, sizeof buf);
  return buf;
}

std::vector<X509Ptr> read_pem_certs(std::string_view pem) {
  std::vector<X509Ptr> out;
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return out;
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.emplace_back(x);
  ERR_clear_error();  // the loop ends on "no start line", which is not a failure
  return out;
}

// The built-in roots, parsed once per process.
const std::vector<X509Ptr>& builtin_roots() {
  static const std::vector<X509Ptr> roots = read_pem_certs(builtin_roots_pem());
  return roots;
}

bool dns_name(std::string_view s) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);  // a fully qualified name's root dot
  if (s.empty() || s.size() > 253) return false;
  std::size_t label = 0;
  char prev = '.';
  for (char c : s) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (c == '.') {
      if (label == 0 || prev == '-') return false;
      label = 0;
    } else if (alnum || c == '-' || c == '_') {
      if (c == '-' && label == 0) return false;
      if (++label > 63) return false;
    } else {
      return false;
    }
    prev = c;
  }
  return label > 0 && prev != '-';
}

class TlsStream final : public net::Stream {
 public:
  TlsStream(std::unique_ptr<net::Stream> plain, SslPtr ssl, BIO* rbio, BIO* wbio)
      : plain_(std::move(plain)), ssl_(std::move(ssl)), rbio_(rbio), wbio_(wbio) {}

  // Runs the handshake to its end.
  net::Io<void> handshake(net::Clock::time_point deadline) {
    for (;;) {
      ERR_clear_error();
      int r = SSL_do_handshake(ssl_.get());
      int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), r);
      if (auto f = flush(deadline); !f) return f;
      if (r == 1) break;
      if (err == SSL_ERROR_WANT_READ) {
        auto n = fill(deadline);
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) return tl::unexpected(net::IoError{false, "the server closed the connection during the TLS handshake"});
        continue;
      }
      return tl::unexpected(net::IoError{false, failure_text()});
    }
    if (SSL_get0_peer_certificate(ssl_.get()) == nullptr) {
      return tl::unexpected(net::IoError{false, "the server sent no certificate"});
    }
    return {};
  }

  net::Io<std::size_t> read_some(std::span<std::byte> buf, net::Clock::time_point deadline) override {
    if (buf.empty()) return std::size_t{0};
    for (;;) {
      if (closed_) return std::size_t{0};
      ERR_clear_error();
      std::size_t got = 0;
      int r = SSL_read_ex(ssl_.get(), buf.data(), buf.size(), &got);
      int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), r);
      if (auto f = flush(deadline); !f) return tl::unexpected(f.error());
      if (r == 1) return got;
      if (err == SSL_ERROR_ZERO_RETURN) {
        closed_ = true;
        return std::size_t{0};
      }
      if (err == SSL_ERROR_WANT_READ) {
        auto n = fill(deadline);
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) {
          // The peer closed TCP without a close_notify: for a reader this is still the end.
          closed_ = true;
          return std::size_t{0};
        }
        continue;
      }
      return tl::unexpected(net::IoError{false, failure_text()});
    }
  }

  net::Io<void> write_all(std::span<const std::byte> data, net::Clock::time_point deadline) override {
    while (!data.empty()) {
      ERR_clear_error();
      std::size_t put = 0;
      int r = SSL_write_ex(ssl_.get(), data.data(), data.size(), &put);
      int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), r);
      if (auto f = flush(deadline); !f) return f;
      if (r == 1) {
        data = data.subspan(put);
        continue;
      }
      if (err == SSL_ERROR_WANT_READ) {
        auto n = fill(deadline);
        if (!n) return tl::unexpected(n.error());
        if (*n == 0) return tl::unexpected(net::IoError{false, "the connection was closed"});
        continue;
      }
      return tl::unexpected(net::IoError{false, failure_text()});
    }
    return {};
  }

 private:
  // Sends whatever the TLS engine has queued for the peer.
  net::Io<void> flush(net::Clock::time_point deadline) {
    char* data = nullptr;
    long pending = BIO_get_mem_data(wbio_, &data);
    if (pending <= 0) return {};
    auto w = plain_->write_all(std::as_bytes(std::span(data, static_cast<std::size_t>(pending))), deadline);
    (void)BIO_reset(wbio_);
    return w;
  }

  // Moves the next bytes from the peer into the TLS engine; 0 when the peer closed.
  net::Io<std::size_t> fill(net::Clock::time_point deadline) {
    std::byte buf[16384];
    auto n = plain_->read_some(buf, deadline);
    if (!n || *n == 0) return n;
    BIO_write(rbio_, buf, static_cast<int>(*n));
    return n;
  }

  std::string failure_text() {
    std::string text = openssl_text("TLS failure");
    long verify = SSL_get_verify_result(ssl_.get());
    if (verify != X509_V_OK) text += std::string(": ") + X509_verify_cert_error_string(verify);
    return text;
  }

  std::unique_ptr<net::Stream> plain_;
  SslPtr ssl_;
  BIO* rbio_;  // owned by ssl_
  BIO* wbio_;  // owned by ssl_
  bool closed_ = false;
};

}  // namespace

std::string_view builtin_roots_pem() {
  return std::string_view(velmio_builtin_roots_pem, velmio_builtin_roots_pem_size);
}

Config::~Config() { SSL_CTX_free(static_cast<SSL_CTX*>(ctx_)); }

void* Config::native() const {
  std::call_once(trust_filled_, [this] {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ctx_));
    for (const auto& root : builtin_roots()) {
      if (X509_STORE_add_cert(store, root.get()) != 1) ERR_clear_error();  // duplicates are harmless
    }
    for (const auto& cert : read_pem_certs(extra_ca_pem_)) {
      if (X509_STORE_add_cert(store, cert.get()) != 1) ERR_clear_error();
    }
  });
  return ctx_;
}

Result<std::shared_ptr<Config>> client_config(const Options& options) {
  ERR_clear_error();
  SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
  if (raw == nullptr) return fail(CoreError::network(openssl_text("could not create the TLS context")));
  // The extra roots are read here only to refuse a text without any; the store takes them on
  // first use, with the built-in ones.
  if (!options.extra_ca_pem.empty() && read_pem_certs(options.extra_ca_pem).empty()) {
    SSL_CTX_free(raw);
    return fail(CoreError::invalid("The extra trusted certificate could not be read."));
  }
  std::shared_ptr<Config> config(new Config(raw, options.extra_ca_pem));
  if (SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION) != 1 || SSL_CTX_set_max_proto_version(raw, TLS1_3_VERSION) != 1) {
    return fail(CoreError::network(openssl_text("the TLS versions could not be set")));
  }
  SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  // No session cache on the client: each connection is a fresh, fully verified handshake.
  SSL_CTX_set_session_cache_mode(raw, SSL_SESS_CACHE_OFF);
  return config;
}

std::optional<ServerName> server_name(std::string_view host) {
  if (auto ip = net::IpAddress::parse(host)) return ServerName{ip->text(), true};
  if (!dns_name(host)) return std::nullopt;
  // A fully qualified name's root dot belongs neither in SNI nor in the certificate match.
  if (host.back() == '.') host.remove_suffix(1);
  return ServerName{std::string(host), false};
}

net::Io<std::unique_ptr<net::Stream>> connect(std::unique_ptr<net::Stream> plain, const Config& config,
                                              const ServerName& name, net::Clock::time_point deadline) {
  ERR_clear_error();
  SslPtr ssl(SSL_new(static_cast<SSL_CTX*>(config.native())));
  BIO* rbio = BIO_new(BIO_s_mem());
  BIO* wbio = BIO_new(BIO_s_mem());
  if (!ssl || rbio == nullptr || wbio == nullptr) {
    BIO_free(rbio);
    BIO_free(wbio);
    return tl::unexpected(net::IoError{false, openssl_text("could not start TLS")});
  }
  // An empty read BIO means "wait for more", not end of stream.
  BIO_set_mem_eof_return(rbio, -1);
  BIO_set_mem_eof_return(wbio, -1);
  SSL_set_bio(ssl.get(), rbio, wbio);
  SSL_set_connect_state(ssl.get());
  bool named = true;
  if (name.is_ip) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), name.text.c_str()) == 1;
  } else {
    SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named = SSL_set_tlsext_host_name(ssl.get(), name.text.c_str()) == 1 && SSL_set1_host(ssl.get(), name.text.c_str()) == 1;
  }
  if (!named) return tl::unexpected(net::IoError{false, openssl_text("the server name could not be set")});
  auto stream = std::make_unique<TlsStream>(std::move(plain), std::move(ssl), rbio, wbio);
  if (auto h = stream->handshake(deadline); !h) return tl::unexpected(h.error());
  return std::unique_ptr<net::Stream>(std::move(stream));
}

}  // namespace velmio::tls
