// Fakes of the two language-model APIs on loopback HTTPS (a test CA), for the API-key clients:
// the Anthropic Messages API and the OpenAI Chat Completions API that the six other services copy.
// Each follows the public wire format: the answer objects, the Server-Sent Events of a streamed
// message, the model lists and the error bodies with their status codes and rate-limit headers.
//
// Every request is recorded (method, path, headers, body) and checked the way the real service
// checks it (the key, the version header, the content type, the members of the body); a check
// that fails is kept in problems(). Answers are scripted per request, in order; a request beyond
// the script gets a plain success. A wrong key is refused with an error text that echoes it, as
// some services do.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "support/tls_peer.h"

namespace velmio::testing {


// One scripted answer.
struct AiReply {
  long status = 200;
  std::string reason = "OK";
  std::string body;           // a whole answer
  std::string extra_headers;  // lines ending in CRLF
  // A streamed answer instead (text/event-stream, chunked): the pieces written one by one.
  bool stream = false;
  std::vector<std::string> pieces;
  // After the pieces: wait this long before ending the answer; or drop the connection without
  // ending the stream.
  std::chrono::milliseconds stall{0};
  bool drop = false;
};

class FakeAiService {
 public:
  enum class Api { Anthropic, OpenAi };

  // `ca`: the CA that issues the server's certificate (another CA than the client trusts makes a
  // TLS refusal).
  FakeAiService(Api api, std::string key, const TestCa& ca);
  ~FakeAiService();

  std::string base() const;  // https://127.0.0.1:<port>

  void script(std::vector<AiReply> replies);
  std::vector<HttpRequest> requests() const;
  std::vector<std::string> problems() const;

  // ---- the wire format ----
  // Anthropic: a message object.
  static AiReply message(const std::string& text, const std::string& stop_reason = "end_turn",
                         const nlohmann::json& usage = {{"input_tokens", 12}, {"output_tokens", 7},
                                                        {"cache_creation_input_tokens", 3},
                                                        {"cache_read_input_tokens", 5}});
  // Anthropic: the events of a streamed message whose text arrives in `texts`, as one text.
  static std::string events(const std::vector<std::string>& texts, const std::string& stop_reason = "end_turn");
  // Anthropic: the event stream cut into pieces of `size` bytes (0: one piece).
  static AiReply streamed(const std::string& events, std::size_t size = 0);
  // Anthropic: {"type": "error", "error": {type, message}} with the status's usual headers.
  static AiReply anthropic_error(long status, const std::string& type, const std::string& message);
  // Anthropic: a model list.
  static AiReply anthropic_models(const std::vector<std::string>& ids);
  // OpenAI: a chat completion.
  static AiReply completion(const std::string& content, const std::string& finish = "stop", int prompt = 20,
                            int completion_tokens = 9);
  // OpenAI: {"error": {message, type, param, code}}, with rate-limit headers on 429.
  static AiReply openai_error(long status, const std::string& message, const std::string& type,
                              const nlohmann::json& param, const nlohmann::json& code);
  // OpenAI: a model list under "data", or the raw body of another list form.
  static AiReply openai_models(const std::vector<std::string>& ids);

 private:
  void serve(PeerConn& conn);
  AiReply check(const HttpRequest& request);

  Api api_;
  std::string key_;
  mutable std::mutex mutex_;
  std::vector<AiReply> script_;
  std::vector<HttpRequest> requests_;
  std::vector<std::string> problems_;
  std::unique_ptr<LoopbackServer> server_;
};

}  // namespace velmio::testing
