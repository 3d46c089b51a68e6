#include "ai/clients.h"

#include <cstdint>
#include <iostream>
#include <limits>

#include "ai/answer.h"
#include "ai/errors.h"
#include "base/ascii.h"
#include "base/utf8.h"
#include "net/net.h"

namespace velmio::ai {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

constexpr std::string_view kUnreachable = "Couldn't reach the AI service.";
constexpr std::string_view kStoppedEarly = "The AI couldn't work that one out.";
constexpr std::string_view kJsonSentence = "Reply with only a JSON object matching this JSON schema, with no other text:";

CoreError unreachable() { return ai_error(kNetwork, kUnreachable); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string_view trim_end(std::string_view s) {
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  return trim_end(s);
}

// Bytes as UTF-8, every ill-formed sequence replaced.
std::string as_utf8(std::string_view bytes) { return utf8::repaired(bytes); }

Json parse_or_null(std::string_view text) {
  auto j = Json::parse(text, nullptr, false);
  return j.is_discarded() ? Json() : j;
}

// A member of an object, or null when `j` is no object or lacks it.
const Json& member(const Json& j, std::string_view name) {
  static const Json null;
  if (!j.is_object()) return null;
  auto it = j.find(name);
  return it == j.end() ? null : *it;
}

// A whole number of tokens; missing, not a number, out of range or with a fraction: 0.
std::int64_t count_of(const Json& j) {
  if (j.is_number_integer()) {
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    return j.get<std::int64_t>();
  }
  if (j.is_number_float()) {
    double d = j.get<double>();
    // In range first: converting a double outside it (or NaN) is undefined.
    if (d > -9.2e18 && d < 9.2e18 && d == static_cast<double>(static_cast<std::int64_t>(d))) {
      return static_cast<std::int64_t>(d);
    }
  }
  return 0;
}

std::string error_text(const Json& body) {
  const Json& message = member(member(body, "error"), "message");
  return message.is_string() ? message.get<std::string>() : std::string();
}

std::uint16_t status_of(long status) {
  return status < 0 || status > 65535 ? std::uint16_t{0} : static_cast<std::uint16_t>(status);
}

CoreError stopped_early(const Json& reason) {
  std::cerr << "AI answer stopped early: " << reason.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  return ai_error(kFailed, kStoppedEarly);
}

http::Headers json_headers(http::Headers headers) {
  headers.emplace_back("content-type", "application/json");
  return headers;
}

http::Headers anthropic_headers(std::string_view key) {
  return {{"x-api-key", std::string(key)}, {"anthropic-version", std::string(kAnthropicVersion)}};
}

http::Headers bearer_headers(std::string_view key) { return {{"Authorization", "Bearer " + std::string(key)}}; }

// The answer of a status-200 Anthropic answer object.
Result<std::string> anthropic_answer(const Json& body, const Ask& ask, const NoteUsage& note) {
  const Json& usage = member(body, "usage");
  TokenUsage counts{count_of(member(usage, "input_tokens")), count_of(member(usage, "output_tokens")),
                    count_of(member(usage, "cache_read_input_tokens")),
                    count_of(member(usage, "cache_creation_input_tokens"))};
  if (note) note(counts, ask.model, ask.included);
  const Json& stop = member(body, "stop_reason");
  if (!(stop.is_string() && stop.get<std::string>() == "end_turn")) return fail(stopped_early(stop));
  const Json& content = member(body, "content");
  if (!content.is_array()) return std::string();
  for (const Json& block : content) {
    const Json& type = member(block, "type");
    if (type.is_string() && type.get<std::string>() == "text") {
      const Json& text = member(block, "text");
      return text.is_string() ? text.get<std::string>() : std::string();
    }
  }
  return std::string();
}

}  // namespace

bool base_allowed(std::string_view base) {
  auto target = net::web_host(base, true);
  if (!target) return false;
  if (ascii::lower(base.substr(0, 6)) == "https:") return true;
  auto ip = net::IpAddress::parse(target->host);
  if (!ip) return false;
  static const std::array<std::uint8_t, 16> kV6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return ip->v6 ? ip->octets == kV6Loopback : ip->octets[0] == 127;
}

// ---- the stream ----

bool StreamReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    auto lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      // A service that never ends its line cannot make this grow without end.
      if (pending_.size() + bytes.size() > max_line_) return false;
      pending_.append(bytes);
      return true;
    }
    if (pending_.empty()) {
      line(bytes.substr(0, lf));
    } else {
      if (pending_.size() + lf > max_line_) return false;
      pending_.append(bytes.substr(0, lf));
      line(pending_);
      pending_.clear();
    }
    bytes.remove_prefix(lf + 1);
  }
  return true;
}

Json StreamReader::finish() {
  if (!pending_.empty()) {
    std::string last = std::move(pending_);
    pending_.clear();
    line(last);
  }
  Json answer = Json::object();
  answer["stop_reason"] = stop_;
  answer["usage"] = usage_;
  answer["content"] = Json::array({Json{{"type", "text"}, {"text", text_}}});
  return answer;
}

void StreamReader::line(std::string_view raw) {
  std::string decoded = as_utf8(raw);
  std::string_view l = trim_end(decoded);
  if (!l.starts_with("data:")) return;
  Json event = Json::parse(trim(l.substr(5)), nullptr, false);
  if (event.is_discarded()) return;
  ++events_;
  const Json& type_value = member(event, "type");
  if (!type_value.is_string()) return;
  const std::string& type = type_value.get_ref<const std::string&>();
  if (type == "content_block_delta") {
    const Json& text = member(member(event, "delta"), "text");
    if (!text.is_string()) return;
    text_ += text.get_ref<const std::string&>();
    if (live_ != nullptr && *live_) (*live_)(text_);
  } else if (type == "message_start") {
    usage_ = member(member(event, "message"), "usage");
  } else if (type == "message_delta") {
    stop_ = member(member(event, "delta"), "stop_reason");
    const Json& usage = member(event, "usage");
    if (usage.is_object()) {
      // A usage of another kind from the start event becomes an object, so no count is lost.
      if (!usage_.is_object()) usage_ = Json::object();
      for (const auto& [name, value] : usage.items()) usage_[name] = value;
    }
  } else if (type == "error") {
    stop_ = member(member(event, "error"), "type");
  }
}

// ---- sending ----

Result<std::string> send_anthropic(const Link& link, const Ask& ask, const NoteUsage& note) {
  if (!base_allowed(link.base)) return fail(unreachable());
  bool streamed = ask.live != nullptr && *ask.live;
  Ordered body;
  body["model"] = ask.model;
  body["max_tokens"] = kMaxTokens;
  body["system"] = Ordered::array(
      {Ordered{{"type", "text"}, {"text", ask.system}, {"cache_control", Ordered{{"type", "ephemeral"}}}}});
  body["messages"] = Ordered::array({Ordered{{"role", "user"}, {"content", ask.user}}});
  body["output_config"] = Ordered{{"format", Ordered{{"type", "json_schema"}, {"schema", Ordered(ask.schema)}}}};
  if (streamed) body["stream"] = true;

  http::Request request;
  request.method = "POST";
  request.url = std::string(link.base) + "/v1/messages";
  request.headers = json_headers(anthropic_headers(ask.key));
  request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);

  StreamReader reader(ask.live, link.client.options().max_body_bytes);
  std::string whole;  // the body of an answer that is not streamed
  if (streamed) {
    request.receive_body = [&](const http::Response& head, std::string_view piece) {
      if (head.status == 200) return reader.feed(piece);
      whole.append(piece);
      return true;
    };
  }
  auto response = link.client.send(request);
  if (!response) return fail(unreachable());
  if (!streamed) whole = std::move(response->body);
  if (response->status != 200) return fail(failure(status_of(response->status), error_text(parse_or_null(whole))));
  return anthropic_answer(streamed ? reader.finish() : parse_or_null(whole), ask, note);
}

Result<std::string> send_to_ai(const Link& link, const Ask& ask, const NoteUsage& note) {
  if (!ask.service.openai_style) return send_anthropic(link, ask, note);
  if (!base_allowed(link.base)) return fail(unreachable());
  std::string system(ask.system);
  system.append("\n\n").append(kJsonSentence).append("\n").append(ask.schema.dump(-1, ' ', false, Json::error_handler_t::replace));
  Ordered body;
  body["model"] = ask.model;
  body["messages"] = Ordered::array({Ordered{{"role", "system"}, {"content", system}},
                                     Ordered{{"role", "user"}, {"content", ask.user}}});
  body["response_format"] = Ordered{{"type", "json_object"}};
  body[ask.service.id == "openai" ? "max_completion_tokens" : "max_tokens"] = kMaxTokens;

  http::Request request;
  request.method = "POST";
  request.url = std::string(link.base) + "/chat/completions";
  request.headers = json_headers(bearer_headers(ask.key));
  for (int attempt = 1;; ++attempt) {
    request.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
    auto response = link.client.send(request);
    if (!response) return fail(unreachable());
    Json answer = parse_or_null(response->body);
    if (response->status != 200) {
      std::string text = error_text(answer);
      if (attempt == 1 && (response->status == 400 || response->status == 422) &&
          text.find("response_format") != std::string::npos) {
        body.erase("response_format");
        continue;
      }
      return fail(failure(status_of(response->status), text));
    }
    const Json& usage = member(answer, "usage");
    if (note) {
      note(TokenUsage{count_of(member(usage, "prompt_tokens")), count_of(member(usage, "completion_tokens")), 0, 0},
           ask.model, ask.included);
    }
    const Json& choices = member(answer, "choices");
    const Json& choice = choices.is_array() && !choices.empty() ? choices.front() : member(Json(), "");
    const Json& finish = member(choice, "finish_reason");
    if (!(finish.is_string() && finish.get<std::string>() == "stop")) return fail(stopped_early(finish));
    const Json& content = member(member(choice, "message"), "content");
    if (!content.is_string()) return std::string();
    return std::string(without_code_fence(content.get_ref<const std::string&>()));
  }
}

Result<Picks> work_out_picks(const Link& link, std::string_view key, const Service& service, std::string_view chosen) {
  if (!base_allowed(link.base)) return fail(unreachable());
  http::Request request;
  if (service.openai_style) {
    request.url = std::string(link.base) + "/models";
    request.headers = bearer_headers(key);
  } else {
    request.url = std::string(link.base) + "/v1/models?limit=100";
    request.headers = anthropic_headers(key);
  }
  auto response = link.client.send(request);
  if (!response) return fail(unreachable());
  if (response->status == 401 || response->status == 403) return fail(failure(status_of(response->status), ""));
  std::vector<std::string> ids;
  if (response->status == 200) {
    Json body = parse_or_null(response->body);
    const Json* list = &member(body, "data");
    if (!list->is_array()) list = &member(body, "models");
    if (list->is_array()) {
      for (const Json& e : *list) {
        const Json& id = member(e, "id");
        const Json& name = member(e, "name");
        if (id.is_string()) {
          ids.push_back(id.get<std::string>());
        } else if (name.is_string()) {
          ids.push_back(name.get<std::string>());
        }
      }
    }
  }
  Picks picks;
  picks.models = usable_models(ids);
  picks.fast = pick_model(picks.models, service.fast_words).value_or("");
  for (const std::string& m : picks.models) {
    if (m == chosen) picks.chosen = m;
  }
  return picks;
}

// ---- a field of an answer still arriving ----

namespace {

// Four hex digits at `at`, or none.
std::optional<char32_t> hex4(std::string_view s, std::size_t at) {
  if (at + 4 > s.size()) return std::nullopt;
  char32_t v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(d);
  }
  return v;
}

}  // namespace

std::optional<std::string> text_so_far(std::string_view partial, std::string_view field) {
  // Built piece by piece: GCC 12 at -O3 reads `"\"" + std::string(...)` as a possibly overlapping
  // copy (-Wrestrict) once it is inlined.
  std::string quoted = "\"";
  quoted += field;
  quoted += '"';
  auto at = partial.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t i = at + quoted.size();
  auto skip = [&] {
    while (i < partial.size() && is_space(partial[i])) ++i;
  };
  skip();
  if (i >= partial.size() || partial[i] != ':') return std::nullopt;
  ++i;
  skip();
  if (i >= partial.size() || partial[i] != '"') return std::nullopt;
  ++i;
  std::string out;
  while (i < partial.size()) {
    char c = partial[i];
    if (c == '"') break;
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= partial.size()) break;  // an escape cut off
    char e = partial[i + 1];
    i += 2;
    switch (e) {
      case 'b': out.push_back('\b'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'r': out.push_back('\r'); continue;
      case 't': out.push_back('\t'); continue;
      case 'u': break;
      default: out.push_back(e); continue;
    }
    auto unit = hex4(partial, i);
    if (!unit) return out;
    i += 4;
    char32_t code = *unit;
    if (code >= 0xDC00 && code <= 0xDFFF) return out;  // a low surrogate alone
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (i + 2 > partial.size() || partial[i] != '\\' || partial[i + 1] != 'u') return out;
      auto low = hex4(partial, i + 2);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return out;
      i += 6;
      code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
    }
    utf8::append(out, code);
  }
  return out;
}

}  // namespace velmio::ai
