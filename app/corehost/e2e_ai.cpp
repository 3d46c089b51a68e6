// velmio-e2e-ai: the tests' fake of the Anthropic Messages API (support/fake_ai_services.h) for
// the front end's end-to-end run, driven over JSON lines. Test-only.
//
// The API key it accepts is the first argument; any other key is refused with 401, as the service
// refuses it. First line out: {"base": "https://127.0.0.1:N", "ca_pem": the test CA's
// certificate}. Then one request per input line, each answered {"ok": true} or {"error": text}:
//   {"script": [reply, ...]}   the answers to the next requests, in order, where a reply is
//       {"models": [id, ...]} (a model list), {"text": answer} (a message) or
//       {"status": N, "type": text, "message": text} (an error)
//   {"requests": true}   answered {"ok": true, "requests": [{method, path, body}], "problems": [text]}
// A request beyond the script gets a plain success. The server goes away when standard input
// closes.
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "model/read.h"
#include "support/fake_ai_services.h"

namespace {

using velmio::Json;
using velmio::testing::AiReply;
using velmio::testing::FakeAiService;

std::optional<AiReply> reply_of(const Json& r) {
  if (!r.is_object()) return std::nullopt;
  if (r.contains("models") && r["models"].is_array()) {
    std::vector<std::string> ids;
    for (const Json& id : r["models"]) {
      if (!id.is_string()) return std::nullopt;
      ids.push_back(id.get<std::string>());
    }
    return FakeAiService::anthropic_models(ids);
  }
  if (r.contains("text") && r["text"].is_string()) return FakeAiService::message(r["text"].get<std::string>());
  if (r.contains("status") && r["status"].is_number_integer() && r.value("type", Json()).is_string() &&
      r.value("message", Json()).is_string()) {
    return FakeAiService::anthropic_error(r["status"].get<long>(), r["type"].get<std::string>(),
                                          r["message"].get<std::string>());
  }
  return std::nullopt;
}

Json handle(FakeAiService& fake, const Json& request) {
  if (!request.is_object()) return {{"error", "not an object"}};
  if (request.contains("script") && request["script"].is_array()) {
    std::vector<AiReply> replies;
    for (const Json& r : request["script"]) {
      auto reply = reply_of(r);
      if (!reply) return {{"error", "bad reply: " + r.dump()}};
      replies.push_back(std::move(*reply));
    }
    fake.script(std::move(replies));
    return {{"ok", true}};
  }
  if (request.value("requests", false) == true) {
    Json seen = Json::array();
    for (const auto& r : fake.requests()) seen.push_back({{"method", r.method}, {"path", r.path}, {"body", r.body}});
    return {{"ok", true}, {"requests", seen}, {"problems", fake.problems()}};
  }
  return {{"error", "unknown request"}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: velmio-e2e-ai KEY\n";
    return 2;
  }
  velmio::testing::TestCa ca("Velmio e2e AI service CA");
  FakeAiService fake(FakeAiService::Api::Anthropic, argv[1], ca);
  std::cout << Json{{"base", fake.base()}, {"ca_pem", ca.cert_pem()}}.dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) std::cout << handle(fake, Json::parse(line, nullptr, false)).dump() << std::endl;
  return 0;
}
