// velmio-fake-account-server: the tests' fake account server (support/fake_account_server.h) for
// the front end's end-to-end run, driven over JSON lines. Test-only.
//
// The session token it accepts is the first argument ("e2e-session" when none is given). First
// line out: {"base": "https://127.0.0.1:N", "ca_pem": the test CA's certificate}. Then one request
// per input line, each answered {"ok": true} or {"error": text}:
//   {"script": path, "replies": [reply, ...]}   the answers to that path's next requests, where a
//       reply is {"status": N (200), "json": any value} or {"status": N, "text": body} or
//       {"status": N, "html": true} or {"stall_ms": N}
//   {"expect_body": path, "bytes": text}        the exact body that path's requests must carry
//   {"requests": true}   answered {"ok": true, "requests": [{method, path, headers, body}],
//                        "problems": [text]}
// The server goes away when standard input closes.
#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "model/read.h"
#include "support/fake_account_server.h"

namespace {

using velmio::Json;
using velmio::testing::CloudReply;

std::optional<CloudReply> reply_of(const Json& r) {
  if (!r.is_object()) return std::nullopt;
  const Json status = r.value("status", Json(200));
  if (!status.is_number_integer()) return std::nullopt;
  const long code = status.get<long>();
  if (r.contains("json")) return CloudReply::json(code, r["json"]);
  if (r.contains("text") && r["text"].is_string()) return CloudReply::text(code, r["text"].get<std::string>());
  if (r.value("html", false) == true) return CloudReply::html(code);
  if (r.contains("stall_ms") && r["stall_ms"].is_number_unsigned()) {
    return CloudReply::stalled(std::chrono::milliseconds(r["stall_ms"].get<std::int64_t>()));
  }
  return std::nullopt;
}

Json handle(velmio::testing::FakeAccountServer& server, const Json& request) {
  if (!request.is_object()) return {{"error", "not an object"}};
  if (request.contains("script") && request["script"].is_string() && request.value("replies", Json()).is_array()) {
    std::vector<CloudReply> replies;
    for (const Json& r : request["replies"]) {
      auto reply = reply_of(r);
      if (!reply) return {{"error", "bad reply: " + r.dump()}};
      replies.push_back(*reply);
    }
    server.script(request["script"].get<std::string>(), std::move(replies));
    return {{"ok", true}};
  }
  if (request.contains("expect_body") && request["expect_body"].is_string() && request.value("bytes", Json()).is_string()) {
    server.expect_body(request["expect_body"].get<std::string>(), request["bytes"].get<std::string>());
    return {{"ok", true}};
  }
  if (request.value("requests", false) == true) {
    Json seen = Json::array();
    for (const auto& r : server.requests()) {
      seen.push_back({{"method", r.method}, {"path", r.path}, {"headers", r.headers}, {"body", r.body}});
    }
    return {{"ok", true}, {"requests", seen}, {"problems", server.problems()}};
  }
  return {{"error", "unknown request"}};
}

}  // namespace

int main(int argc, char** argv) {
  const std::string session = argc > 1 ? argv[1] : "e2e-session";
  velmio::testing::TestCa ca("Velmio e2e account server CA");
  velmio::testing::FakeAccountServer server(session, ca);
  std::cout << Json{{"base", server.base()}, {"ca_pem", ca.cert_pem()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << handle(server, Json::parse(line, nullptr, false)).dump() << std::endl;
  }
  return 0;
}
