// Test peers for the network code: a certificate authority made at test time and a loopback
// server (plain TCP or TLS with chosen versions) that runs a handler per connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmio::testing {

struct TestCert {
  std::string cert_pem;
  std::string key_pem;
};

// A self-signed CA (P-256) that issues leaf certificates for DNS names and IP addresses.
class TestCa {
 public:
  explicit TestCa(const std::string& common_name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  const std::string& cert_pem() const { return ca_.cert_pem; }
  TestCert issue(const std::vector<std::string>& dns_names, const std::vector<std::string>& ips) const;

 private:
  TestCert ca_;
  void* key_;   // EVP_PKEY*
  void* cert_;  // X509*
};

// One accepted connection, plain or TLS.
class PeerConn {
 public:
  virtual ~PeerConn() = default;
  // Some bytes, or empty at end of stream / on error.
  virtual std::string read_some() = 0;
  virtual bool write(const std::string& data) = 0;
  // Whether the client has closed its end (a held answer has nobody left to go to). Never reads.
  virtual bool peer_gone() const { return false; }
  // Reads until `terminator` was seen (inclusive); whatever arrived when the stream ended.
  std::string read_until(const std::string& terminator);
  // Reads one HTTP request head plus its Content-Length body.
  std::string read_http_request();
};

// One HTTP request as a fake server received it: the method, the target as sent, the headers with
// their names in lower case and their values without the spaces after the colon, and the body.
struct HttpRequest {
  std::string method;
  std::string path;
  std::map<std::string, std::string> headers;
  std::string body;
};
// Takes apart what read_http_request read; a request cut short gives the parts it has.
HttpRequest parse_http_request(const std::string& raw);

// An HTTP/1.1 answer that closes the connection: status line ("200 OK"), Content-Length, the
// extra header lines (each ending in CRLF), then the body.
inline std::string http_answer(const std::string& status, const std::string& body,
                               const std::string& extra_headers = "") {
  return "HTTP/1.1 " + status + "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n" + extra_headers + "\r\n" + body;
}

struct PeerOptions {
  std::optional<TestCert> tls{};  // none: plain TCP
  int min_version = 0;          // OpenSSL version constants (TLS1_1_VERSION, ...); 0 = library default
  int max_version = 0;
  bool ipv6 = false;            // listen on ::1 instead of 127.0.0.1
  bool concurrent = false;      // each connection on a thread of its own, not one at a time
};

// Listens on loopback (port chosen by the system) and runs `handler` for each connection on the
// server's thread, one connection at a time (or each on a thread of its own when
// PeerOptions::concurrent), until destroyed; the destructor waits for every handler to return.
class LoopbackServer {
 public:
  LoopbackServer(PeerOptions options, std::function<void(PeerConn&)> handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }

 private:
  void run();
  void serve(int fd);

  PeerOptions options_;
  std::function<void(PeerConn&)> handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  void* ctx_ = nullptr;  // SSL_CTX*
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  struct Handling {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Handling> connection_threads_;  // only the server's thread touches it
};

}  // namespace velmio::testing
