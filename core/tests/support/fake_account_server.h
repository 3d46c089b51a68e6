// A fake of the maker's account server on loopback HTTPS (a test CA), for its cloud AI service:
// POST /paid/ask, /paid/sort, /paid/spam and /paid/brief, as the program's client speaks them.
//
// Every request is recorded (method, path, headers, body) and checked the way the server checks
// it: the path is one of the four, "Authorization: Bearer <session>", "content-type:
// application/json", no "x-team-id", a JSON object body, and the exact body bytes where a test
// gave them. A failed check is kept in problems(); a wrong token is refused with 401. Answers are
// scripted per path, in order: JSON records of any status, error bodies, an HTML page, text that
// is not JSON, or a stall before anything is written; a request beyond its path's script gets 500
// {"code": "no_script"}.
//
// Connections are served one at a time (others wait in the listen queue).
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/tls_peer.h"

namespace velmio::testing {


struct CloudReply {
  long status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Wait this long after reading the request before writing anything (ended early when the
  // server goes away).
  std::chrono::milliseconds stall{0};

  static CloudReply json(long status, const nlohmann::json& body);
  // {"code": code, "message": message}.
  static CloudReply error(long status, const std::string& code, const std::string& message);
  // A proxy's error page.
  static CloudReply html(long status);
  static CloudReply text(long status, const std::string& body);
  static CloudReply stalled(std::chrono::milliseconds wait);
};

class FakeAccountServer {
 public:
  FakeAccountServer(std::string session, const TestCa& ca);
  ~FakeAccountServer();

  std::string base() const;  // https://127.0.0.1:<port>

  void script(const std::string& path, std::vector<CloudReply> replies);
  // The exact body the next requests to `path` must carry.
  void expect_body(const std::string& path, std::string bytes);
  std::vector<HttpRequest> requests() const;
  std::vector<std::string> problems() const;

 private:
  void serve(PeerConn& conn);
  CloudReply check(const HttpRequest& request);

  std::string session_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_cv_;
  bool stopping_ = false;
  std::map<std::string, std::vector<CloudReply>> scripts_;
  std::map<std::string, std::string> bodies_;
  std::vector<HttpRequest> requests_;
  std::vector<std::string> problems_;
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace velmio::testing
