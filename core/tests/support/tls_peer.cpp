/*
 * Builds throw-away certificates with OpenSSL and serves loopback connections to a handler
 * supplied by the test. A CA signs leaf certificates and hands them out as PEM text, which a
 * server's options carry back in as its TLS identity. The server's constructor binds and listens
 * before it starts its thread; that thread accepts sockets, and each one is wrapped as a plain or
 * TLS connection, passed to the handler and then closed. Handlers can read whole HTTP requests
 * through the shared connection interface and split them into parts. Teardown depends on order:
 * the accept loop ends first, then the handler threads, and only then are the socket and TLS
 * context released.
 */
#include "support/tls_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <cstring>
#include <stdexcept>

namespace velmio::testing {
namespace {

// The bytes stay owned by the memory BIO, so they are copied into the string before the BIO is
// freed.
std::string pem_of(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

// The null cipher and callback write the key unencrypted, so the server can load it without a
// passphrase.
std::string pem_of(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  std::string s(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return s;
}

// Must run before the certificate is signed, because the signature covers the extensions. The
// context names issuer and subject, which lets a value such as "hash" be computed from the
// subject's public key; that key must therefore be set already. X509_add_ext stores a copy, so the
// local extension is freed here.
void add_ext(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) throw std::runtime_error("extension " + value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Returns an unsigned certificate without an issuer; the caller adds both and owns the result.
X509* new_cert(EVP_PKEY* key, const std::string& cn, long serial) {
  X509* x = X509_new();
  // Versions count from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Valid from an hour ago until 30 days from now, so small clock differences do not make it "not
  // yet valid".
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600L * 24 * 30);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return x;
}

}  // namespace

TestCa::TestCa(const std::string& common_name) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = new_cert(key, common_name, 1);
  X509_set_issuer_name(cert, X509_get_subject_name(cert));
  add_ext(cert, cert, NID_basic_constraints, "critical,CA:TRUE");
  add_ext(cert, cert, NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(cert, cert, NID_subject_key_identifier, "hash");
  X509_sign(cert, key, EVP_sha256());
  key_ = key;
  cert_ = cert;
  ca_ = TestCert{pem_of(cert), pem_of(key)};
}

TestCa::~TestCa() {
  X509_free(static_cast<X509*>(cert_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

// The common name is the first DNS name, or the first IP when there is none; with both lists
// empty, at(0) throws. Serials start at 100 and are shared by all CAs in the process, while each
// CA's own certificate has serial 1.
TestCert TestCa::issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ips) const {
  static std::atomic<long> serial{100};
  auto* ca_cert = static_cast<X509*>(cert_);
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = new_cert(key, dns_names.empty() ? ips.at(0) : dns_names[0], serial++);
  X509_set_issuer_name(cert, X509_get_subject_name(ca_cert));
  std::string san;
  for (const auto& d : dns_names) san.append(san.empty() ? "" : ",").append("DNS:").append(d);
  for (const auto& i : ips) san.append(san.empty() ? "" : ",").append("IP:").append(i);
  add_ext(cert, ca_cert, NID_subject_alt_name, san);
  add_ext(cert, ca_cert, NID_basic_constraints, "critical,CA:FALSE");
  add_ext(cert, ca_cert, NID_ext_key_usage, "serverAuth");
  // Signed with the CA's key; the leaf's own key only goes into the returned PEM.
  X509_sign(cert, static_cast<EVP_PKEY*>(key_), EVP_sha256());
  TestCert out{pem_of(cert), pem_of(key)};
  X509_free(cert);
  EVP_PKEY_free(key);
  return out;
}

// Searches everything gathered so far, so a terminator split over two reads is still found. Bytes
// that arrived after it are returned too.
std::string PeerConn::read_until(const std::string& terminator) {
  std::string got;
  while (got.find(terminator) == std::string::npos) {
    std::string more = read_some();
    if (more.empty()) break;
    got += more;
  }
  return got;
}

std::string PeerConn::read_http_request() {
  std::string got = read_until("\r\n\r\n");
  auto head_end = got.find("\r\n\r\n");
  if (head_end == std::string::npos) return got;
  std::size_t length = 0;
  std::string lower = got.substr(0, head_end);
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The number starts after the 15 characters of "content-length:"; stoul skips the space and
  // stops at the line end. Without the header the body length stays 0.
  if (auto at = lower.find("content-length:"); at != std::string::npos) {
    length = std::stoul(lower.substr(at + 15));
  }
  // Part of the body may have come with the head. With head_end 60 and length 5, reading goes on
  // until 69 bytes are held.
  while (got.size() < head_end + 4 + length) {
    std::string more = read_some();
    if (more.empty()) break;
    got += more;
  }
  return got;
}

HttpRequest parse_http_request(const std::string& raw) {
  HttpRequest r;
  const auto head_end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, head_end);
  r.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  const auto first_end = head.find("\r\n");
  const std::string first = head.substr(0, first_end);
  const auto sp1 = first.find(' ');
  const auto sp2 = first.find(' ', sp1 + 1);
  r.method = first.substr(0, sp1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving substr(4, 2), "/a". Without a second
  // space the count is huge and substr stops at the line's end.
  r.path = sp1 == std::string::npos ? "" : first.substr(sp1 + 1, sp2 - sp1 - 1);
  std::size_t at = first_end == std::string::npos ? head.size() : first_end + 2;
  while (at < head.size()) {
    auto end = head.find("\r\n", at);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(at, end - at);
    if (const auto colon = line.find(':'); colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      // A repeated header keeps its last value.
      r.headers[name] = value;
    }
    at = end + 2;
  }
  return r;
}

namespace {

// A hang-up shows on the socket itself, below any TLS record still unread.
bool hung_up(int fd) {
  // The zero timeout makes this a check that does not wait. POLLHUP and POLLERR are reported
  // without being asked for.
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// Borrows the descriptor; serve() closes it.
class PlainConn final : public PeerConn {
 public:
  explicit PlainConn(int fd) : fd_(fd) {}
  std::string read_some() override {
    char buf[8192];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    // End of stream, an error and the receive timeout all become an empty string.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }
  bool write(const std::string& data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      // send may take only part of the data, so the loop continues from what was accepted.
      ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool peer_gone() const override { return hung_up(fd_); }

 private:
  int fd_;
};

// Borrows the SSL object; serve() shuts it down and frees it.
class SslConn final : public PeerConn {
 public:
  explicit SslConn(SSL* ssl) : ssl_(ssl) {}
  std::string read_some() override {
    char buf[8192];
    std::size_t n = 0;
    return SSL_read_ex(ssl_, buf, sizeof buf, &n) == 1 ? std::string(buf, n) : std::string();
  }
  bool write(const std::string& data) override {
    std::size_t n = 0;
    // Empty data succeeds without touching the session.
    return data.empty() || SSL_write_ex(ssl_, data.data(), data.size(), &n) == 1;
  }
  bool peer_gone() const override { return hung_up(SSL_get_fd(ssl_)); }

 private:
  SSL* ssl_;
};

}  // namespace

LoopbackServer::LoopbackServer(PeerOptions options, std::function<void(PeerConn&)> handler)
    : options_(std::move(options)), handler_(std::move(handler)) {
  // OpenSSL writes to the socket with write(): a client that hung up (as the size-cap tests make
  // it) must give the server an error, not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);
  if (options_.tls) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    // Old protocol versions are only offered when a test asks for them.
    if (options_.min_version != 0 && options_.min_version < TLS1_2_VERSION) SSL_CTX_set_security_level(ctx, 0);
    if (options_.min_version != 0) SSL_CTX_set_min_proto_version(ctx, options_.min_version);
    if (options_.max_version != 0) SSL_CTX_set_max_proto_version(ctx, options_.max_version);
    BIO* cb = BIO_new_mem_buf(options_.tls->cert_pem.data(), static_cast<int>(options_.tls->cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
    BIO_free(cb);
    BIO* kb = BIO_new_mem_buf(options_.tls->key_pem.data(), static_cast<int>(options_.tls->key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
    BIO_free(kb);
    if (SSL_CTX_use_certificate(ctx, cert) != 1 || SSL_CTX_use_PrivateKey(ctx, key) != 1) {
      throw std::runtime_error("test server certificate");
    }
    // The context holds its own references to both, so the local ones are released.
    X509_free(cert);
    EVP_PKEY_free(key);
    ctx_ = ctx;
  }
  int family = options_.ipv6 ? AF_INET6 : AF_INET;
  listen_fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The zeroed address leaves the port at 0, which asks bind for a free one; getsockname then
  // reads back the one given.
  sockaddr_storage ss{};
  socklen_t len = 0;
  if (options_.ipv6) {
    auto* s6 = reinterpret_cast<sockaddr_in6*>(&ss);
    s6->sin6_family = AF_INET6;
    s6->sin6_addr = in6addr_loopback;
    len = sizeof *s6;
  } else {
    auto* s4 = reinterpret_cast<sockaddr_in*>(&ss);
    s4->sin_family = AF_INET;
    s4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *s4;
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(listen_fd_, 16) != 0) {
    throw std::runtime_error("test server bind");
  }
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&ss), &len);
  port_ = ntohs(options_.ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
  // Started last, since run() uses the socket and context set up above.
  thread_ = std::thread([this] { run(); });
}

LoopbackServer::~LoopbackServer() {
  // Set before the shutdown, so a loop woken by it sees the flag. Joining the server thread first
  // means nobody else touches connection_threads_ while its handlers are joined, and the context
  // outlives every serve() call.
  stop_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  for (Handling& h : connection_threads_) h.thread.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void LoopbackServer::run() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;  // wakes now and then to notice stop_
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the TLS handshake, so failed handshakes count too.
    ++connections_;
    // A client that goes quiet must not hang the server thread (and the test's teardown).
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (options_.concurrent) {
      // Handlers that ended are joined as new connections come, so a long run keeps few threads.
      std::erase_if(connection_threads_, [](Handling& h) {
        if (!*h.done) return false;
        h.thread.join();
        return true;
      });
      // Shared with the thread, so the flag keeps its address when the vector moves its elements.
      auto done = std::make_shared<std::atomic<bool>>(false);
      connection_threads_.push_back(Handling{std::thread([this, fd, done] {
                                               serve(fd);
                                               *done = true;
                                             }),
                                             done});
    } else {
      serve(fd);
    }
  }
}

void LoopbackServer::serve(int fd) {
  if (ctx_ != nullptr) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    // The handler runs only after a successful handshake.
    if (SSL_accept(ssl) == 1) {
      SslConn conn(ssl);
      handler_(conn);
      SSL_shutdown(ssl);
    }
    // OpenSSL's error queue belongs to the thread, which may serve further connections; leftovers
    // could be mistaken for their errors.
    ERR_clear_error();
    SSL_free(ssl);
  } else {
    PlainConn conn(fd);
    handler_(conn);
  }
  ::close(fd);
}

}  // namespace velmio::testing
