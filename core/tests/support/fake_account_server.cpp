#include "support/fake_account_server.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace velmio::testing {

namespace {

using Json = nlohmann::json;

const char* reason_of(long status) {
  switch (status) {
    case 200: return "OK";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    default: return "Status";
  }
}

bool known_path(const std::string& path) {
  return path == "/paid/ask" || path == "/paid/sort" || path == "/paid/spam" || path == "/paid/brief";
}

}  // namespace

CloudReply CloudReply::json(long status, const Json& body) { return CloudReply{status, "application/json", body.dump(), {}}; }

CloudReply CloudReply::error(long status, const std::string& code, const std::string& message) {
  return json(status, {{"code", code}, {"message", message}});
}

CloudReply CloudReply::html(long status) {
  return CloudReply{status, "text/html",
                    "<html><head><title>502 Bad Gateway</title></head><body><center><h1>502 Bad "
                    "Gateway</h1></center></body></html>\n",
                    {}};
}

CloudReply CloudReply::text(long status, const std::string& body) { return CloudReply{status, "text/plain", body, {}}; }

CloudReply CloudReply::stalled(std::chrono::milliseconds wait) { return CloudReply{200, "application/json", "{}", wait}; }

FakeAccountServer::FakeAccountServer(std::string session, const TestCa& ca) : session_(std::move(session)) {
  PeerOptions options;
  options.tls = ca.issue({"localhost"}, {"127.0.0.1"});
  server_ = std::make_unique<LoopbackServer>(options, [this](PeerConn& conn) { serve(conn); });
}

FakeAccountServer::~FakeAccountServer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_cv_.notify_all();
  server_.reset();
}

std::string FakeAccountServer::base() const { return "https://127.0.0.1:" + std::to_string(server_->port()); }

void FakeAccountServer::script(const std::string& path, std::vector<CloudReply> replies) {
  std::lock_guard lock(mutex_);
  scripts_[path] = std::move(replies);
}

void FakeAccountServer::expect_body(const std::string& path, std::string bytes) {
  std::lock_guard lock(mutex_);
  bodies_[path] = std::move(bytes);
}

std::vector<HttpRequest> FakeAccountServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeAccountServer::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

CloudReply FakeAccountServer::check(const HttpRequest& request) {
  auto header = [&](const std::string& name) {
    auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string() : it->second;
  };
  std::lock_guard lock(mutex_);
  const auto problem = [&](const std::string& what) { problems_.push_back(request.path + ": " + what); };
  if (request.method != "POST") {
    problem("method " + request.method);
    return CloudReply::error(405, "bad_method", "Only POST is served here.");
  }
  if (!known_path(request.path)) {
    problem("unknown path");
    return CloudReply::error(404, "not_found", "No such path.");
  }
  if (header("authorization") != "Bearer " + session_) {
    problem("authorization");
    return CloudReply::error(401, "signed_out", "You are signed out.");
  }
  if (request.headers.count("x-team-id") != 0) problem("x-team-id");
  if (header("content-type") != "application/json") problem("content-type");
  if (!Json::parse(request.body, nullptr, false).is_object()) problem("body is no JSON object");
  if (auto expected = bodies_.find(request.path); expected != bodies_.end() && expected->second != request.body) {
    problem("body " + request.body);
  }
  auto& script = scripts_[request.path];
  if (script.empty()) return CloudReply::error(500, "no_script", "Nothing was scripted for this request.");
  CloudReply reply = std::move(script.front());
  script.erase(script.begin());
  return reply;
}

void FakeAccountServer::serve(PeerConn& conn) {
  HttpRequest request = parse_http_request(conn.read_http_request());
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  const CloudReply reply = check(request);
  if (reply.stall.count() > 0) {
    std::unique_lock lock(mutex_);
    if (stopping_cv_.wait_for(lock, reply.stall, [this] { return stopping_; })) return;
  }
  conn.write("HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) +
             "\r\nConnection: close\r\nContent-Type: " + reply.content_type +
             "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n" + reply.body);
}

}  // namespace velmio::testing
