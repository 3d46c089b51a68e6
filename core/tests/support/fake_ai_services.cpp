/*
 * Answers language-model requests over loopback HTTPS with replies a test has prepared, in the
 * wire format of Anthropic or OpenAI. Each connection runs through serve(), which records the
 * request, lets check() judge it and pick the reply, then writes that reply whole or in chunks.
 * The static builders turn plain arguments into AiReply values for script(), and check() uses some
 * of them for its own answers. The script, the recorded requests and the problems are shared
 * between the server's callback and the test, so access to them takes the mutex.
 */
#include "support/fake_ai_services.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>
#include <utility>

namespace velmio::testing {

namespace {

using Json = nlohmann::json;

std::string status_line(const AiReply& reply) {
  return "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
}

// One chunk of a chunked body: the length in hex, CRLF, the bytes, CRLF. A piece of 26 bytes
// starts with "1a". An empty piece would come out as "0" and two CRLFs, which is the mark that
// ends the whole body, so pieces must not be empty.
std::string chunk(const std::string& piece) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return size + piece + "\r\n";
}

// A status that is not listed still gets a non-empty phrase, so a test can script any number; add
// a case only when the phrase itself matters.
std::string reason_of(long status) {
  switch (status) {
    case 200: return "OK";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 422: return "Unprocessable Entity";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 529: return "Overloaded";
    default: return "Status";
  }
}

// Leaves stream false, so serve() sends the body with a Content-Length. Lines in extra must each
// end in CRLF, because they are pasted into the head as they are.
AiReply json_reply(long status, const Json& body, std::string extra = "") {
  AiReply r;
  r.status = status;
  r.reason = reason_of(status);
  r.body = body.dump();
  r.extra_headers = std::move(extra);
  return r;
}

}  // namespace

FakeAiService::FakeAiService(Api api, std::string key, const TestCa& ca) : api_(api), key_(std::move(key)) {
  PeerOptions options;
  options.tls = ca.issue({"localhost"}, {"127.0.0.1"});
  server_ = std::make_unique<LoopbackServer>(options, [this](PeerConn& conn) { serve(conn); });
}

// The callback holds this, so the server goes while the mutex and the lists it uses still exist.
FakeAiService::~FakeAiService() { server_.reset(); }

std::string FakeAiService::base() const { return "https://127.0.0.1:" + std::to_string(server_->port()); }

// Replaces what is left of an earlier script; it does not append.
void FakeAiService::script(std::vector<AiReply> replies) {
  std::lock_guard lock(mutex_);
  script_ = std::move(replies);
}

std::vector<HttpRequest> FakeAiService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> FakeAiService::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

// Collects the problems without stopping at the first, and only a wrong key changes the answer. A
// request with other problems still gets its scripted reply, so a test has to look at problems()
// to notice them.
AiReply FakeAiService::check(const HttpRequest& request) {
  std::vector<std::string> found;
  auto header = [&](const std::string& name) {
    auto it = request.headers.find(name);
    return it == request.headers.end() ? std::string() : it->second;
  };
  bool post = request.method == "POST";
  // With exceptions off, malformed JSON gives a discarded value; that is no object, so it is noted
  // below instead of throwing.
  Json body = post ? Json::parse(request.body, nullptr, false) : Json();
  if (post && header("content-type") != "application/json") found.push_back("content-type");
  if (post && !body.is_object()) found.push_back("body is no JSON object");
  if (api_ == Api::Anthropic) {
    if (header("anthropic-version") != "2026-10-21") found.push_back("anthropic-version");
    // The early return leaves the script untouched, so the next request with the right key gets
    // the reply that was due. Problems found so far are stored first, or they would be lost.
    if (header("x-api-key") != key_) {
      std::lock_guard lock(mutex_);
      problems_.insert(problems_.end(), found.begin(), found.end());
      return anthropic_error(401, "authentication_error", "invalid x-api-key " + header("x-api-key"));
    }
    if (post && body.is_object()) {
      if (!body.contains("model") || !body["model"].is_string()) found.push_back("model");
      // The default 0 makes a missing member count as a problem too.
      if (body.value("max_tokens", 0) != 4000) found.push_back("max_tokens");
      const Json& system = body.value("system", Json());
      // The order matters: system[0] is read only once the value is known to be an array of one
      // element.
      if (!system.is_array() || system.size() != 1 || system[0].value("type", "") != "text" ||
          !system[0].contains("text") || system[0].value("cache_control", Json()) != Json{{"type", "ephemeral"}}) {
        found.push_back("system");
      }
      const Json& messages = body.value("messages", Json());
      if (!messages.is_array() || messages.size() != 1 || messages[0].value("role", "") != "user") {
        found.push_back("messages");
      }
      const Json& format = body.value("output_config", Json()).value("format", Json());
      if (format.value("type", "") != "json_schema" || !format.contains("schema")) found.push_back("output_config");
      // The member may be absent, but when it is sent it has to be true.
      if (body.contains("stream") && body["stream"] != true) found.push_back("stream");
    }
  } else {
    if (header("authorization") != "Bearer " + key_) {
      std::lock_guard lock(mutex_);
      problems_.insert(problems_.end(), found.begin(), found.end());
      return openai_error(401, "Incorrect API key provided: " + header("authorization") + ".",
                          "invalid_request_error", nullptr, "invalid_api_key");
    }
    if (post && body.is_object()) {
      if (!body.contains("model") || !body["model"].is_string()) found.push_back("model");
      const Json& messages = body.value("messages", Json());
      if (!messages.is_array() || messages.size() != 2 || messages[0].value("role", "") != "system" ||
          messages[1].value("role", "") != "user") {
        found.push_back("messages");
      }
      bool completion = body.contains("max_completion_tokens");
      bool plain = body.contains("max_tokens");
      // Equal flags mean both fields or neither; exactly one of the two has to be present.
      if (completion == plain) found.push_back("one token field");
    }
  }
  std::lock_guard lock(mutex_);
  problems_.insert(problems_.end(), found.begin(), found.end());
  // An unscripted request succeeds with the text "{}", which a client expecting JSON can still
  // parse as an empty object.
  if (script_.empty()) {
    return api_ == Api::Anthropic ? message("{}") : completion("{}");
  }
  AiReply reply = std::move(script_.front());
  script_.erase(script_.begin());
  return reply;
}

void FakeAiService::serve(PeerConn& conn) {
  HttpRequest request = parse_http_request(conn.read_http_request());
  {
    // The lock ends with this block because check() takes the same mutex, which is not recursive.
    // Recording comes first, so requests refused for their key are listed as well.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  AiReply reply = check(request);
  if (!reply.stream) {
    // The extra headers bring their own line ends; the CRLF after them is the blank line that
    // closes the head.
    conn.write(status_line(reply) + "Connection: close\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(reply.body.size()) + "\r\n" + reply.extra_headers + "\r\n" + reply.body);
    // The client already has the full Content-Length here; the wait only delays the return from
    // the callback.
    if (reply.stall.count() > 0) std::this_thread::sleep_for(reply.stall);
    return;
  }
  conn.write(status_line(reply) +
             "Connection: close\r\nContent-Type: text/event-stream; charset=utf-8\r\nCache-Control: no-cache\r\n"
             "Transfer-Encoding: chunked\r\n" +
             reply.extra_headers + "\r\n");
  for (const std::string& piece : reply.pieces) {
    // A failed write ends the answer, with no stall and no closing chunk.
    if (!conn.write(chunk(piece))) return;
  }
  if (reply.stall.count() > 0) std::this_thread::sleep_for(reply.stall);
  // Without the zero-length chunk the client sees a body that was cut off, not one that ended.
  if (reply.drop) return;
  conn.write("0\r\n\r\n");
}

AiReply FakeAiService::message(const std::string& text, const std::string& stop_reason, const Json& usage) {
  Json body = {{"id", "msg_01XFDUDYJgAACzvnptvVoYEL"},
               {"type", "message"},
               {"role", "assistant"},
               {"model", "claude-sonnet-5-5"},
               {"content", Json::array({{{"type", "text"}, {"text", text}}})},
               {"stop_reason", stop_reason},
               {"stop_sequence", nullptr},
               {"usage", usage}};
  return json_reply(200, body);
}

// Joins the events in the order of a real stream: one text block at index 0, with a delta for each
// text. An empty list gives a block that opens and closes without text. The output count is 1 at
// the start and 15 in message_delta, so a client that keeps the first number can be told from one
// that takes the last.
std::string FakeAiService::events(const std::vector<std::string>& texts, const std::string& stop_reason) {
  auto event = [](const std::string& name, const Json& data) {
    return "event: " + name + "\ndata: " + data.dump() + "\n\n";
  };
  std::string out;
  out += event("message_start",
               {{"type", "message_start"},
                {"message",
                 {{"id", "msg_1nZdL29xx5MUA1yADyHTEsnR8uuvGzszyY"},
                  {"type", "message"},
                  {"role", "assistant"},
                  {"content", Json::array()},
                  {"model", "claude-sonnet-5-5"},
                  {"stop_reason", nullptr},
                  {"stop_sequence", nullptr},
                  {"usage",
                   {{"input_tokens", 25}, {"output_tokens", 1}, {"cache_creation_input_tokens", 4},
                    {"cache_read_input_tokens", 6}}}}}});
  out += event("content_block_start",
               {{"type", "content_block_start"}, {"index", 0}, {"content_block", {{"type", "text"}, {"text", ""}}}});
  out += event("ping", {{"type", "ping"}});
  for (const std::string& t : texts) {
    out += event("content_block_delta",
                 {{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", t}}}});
  }
  out += event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
  out += event("message_delta", {{"type", "message_delta"},
                                 {"delta", {{"stop_reason", stop_reason}, {"stop_sequence", nullptr}}},
                                 {"usage", {{"output_tokens", 15}}}});
  out += event("message_stop", {{"type", "message_stop"}});
  return out;
}

// Cuts by bytes, so a piece may end inside an event or a multi-byte character and the client has
// to join them. Ten bytes at size 4 give pieces of 4, 4 and 2. Empty events give no pieces at all,
// and the loop does not run with a step of 0.
AiReply FakeAiService::streamed(const std::string& events, std::size_t size) {
  AiReply r;
  r.stream = true;
  if (size == 0) size = events.size();
  for (std::size_t at = 0; at < events.size(); at += size) r.pieces.push_back(events.substr(at, size));
  return r;
}

AiReply FakeAiService::anthropic_error(long status, const std::string& type, const std::string& message) {
  std::string extra = "request-id: req_011CSHoEeqs5C35K2UUqR7Fy\r\n";
  if (status == 429) extra += "retry-after: 17\r\nanthropic-ratelimit-requests-remaining: 0\r\n";
  return json_reply(status, {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}}, extra);
}

AiReply FakeAiService::anthropic_models(const std::vector<std::string>& ids) {
  Json data = Json::array();
  for (const auto& id : ids) {
    data.push_back({{"type", "model"}, {"id", id}, {"display_name", id}, {"created_at", "2026-02-19T00:00:00Z"}});
  }
  // An empty list has null for both ids, since front() and back() need an element.
  return json_reply(200, {{"data", data},
                          {"has_more", false},
                          {"first_id", ids.empty() ? Json() : Json(ids.front())},
                          {"last_id", ids.empty() ? Json() : Json(ids.back())}});
}

// The total is the sum of both counts: the defaults 20 and 9 give 29.
AiReply FakeAiService::completion(const std::string& content, const std::string& finish, int prompt,
                                  int completion_tokens) {
  Json body = {{"id", "chatcmpl-B9MBs8CjcvOU2jLn4n570S5qMJKcT"},
               {"object", "chat.completion"},
               {"created", 1741569952},
               {"model", "gpt-5-mini"},
               {"choices", Json::array({{{"index", 0},
                                         {"message", {{"role", "assistant"}, {"content", content}, {"refusal", nullptr}}},
                                         {"logprobs", nullptr},
                                         {"finish_reason", finish}}})},
               {"usage", {{"prompt_tokens", prompt}, {"completion_tokens", completion_tokens},
                          {"total_tokens", prompt + completion_tokens}}}};
  return json_reply(200, body);
}

// param and code are JSON values, not strings, so that they can be null, as in the wrong-key
// answer of check().
AiReply FakeAiService::openai_error(long status, const std::string& message, const std::string& type,
                                    const Json& param, const Json& code) {
  std::string extra;
  if (status == 429) {
    extra = "retry-after: 20\r\nx-ratelimit-remaining-requests: 0\r\nx-ratelimit-reset-requests: 20s\r\n";
  }
  return json_reply(status, {{"error", {{"message", message}, {"type", type}, {"param", param}, {"code", code}}}},
                    extra);
}

AiReply FakeAiService::openai_models(const std::vector<std::string>& ids) {
  Json data = Json::array();
  for (const auto& id : ids) data.push_back({{"id", id}, {"object", "model"}, {"created", 1686935002}, {"owned_by", "system"}});
  return json_reply(200, {{"object", "list"}, {"data", data}});
}

}  // namespace velmio::testing
