// The two API-key clients: the Anthropic Messages API (streamed as Server-Sent Events when
// someone watches the answer being written) and the OpenAI-compatible chat-completions API of the
// seven other services, plus the model list of a key.
//
// The key goes only in its own header ("x-api-key" or "Authorization") to the base address the
// caller hands in, and never into an error text or a log line. A client records the usage of every
// status-200 answer through the caller's NoteUsage, before the answer is judged.
//
// Calls are independent and may run on any threads at once; the live callback runs on the
// calling thread and never after the call has returned.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/models.h"
#include "base/error.h"
#include "net/http.h"
#include "store/ai_usage.h"

namespace velmio::ai {

// The "anthropic-version" header of every Anthropic request.
inline constexpr std::string_view kAnthropicVersion = "2026-10-21";
inline constexpr int kMaxTokens = 4000;

using LiveCallback = std::function<void(const std::string& text_so_far)>;
using NoteUsage = std::function<void(const TokenUsage& usage, std::string_view model, bool included)>;

// Where a client's requests go: the AI HTTP client and the service's base address.
struct Link {
  const http::Client& client;
  std::string_view base;
};

// One request.
struct Ask {
  const Service& service;
  std::string_view model;
  std::string_view key;
  std::string_view system;
  std::string_view user;
  const nlohmann::json& schema;
  const LiveCallback* live = nullptr;  // optional
  bool included = false;               // on the host's included key
};

// Whether a base address may carry a key: https, or http to a loopback address literal.
bool base_allowed(std::string_view base);

// The Anthropic Messages API: the answer text, or CoreError::Ai.
[[nodiscard]] Result<std::string> send_anthropic(const Link& link, const Ask& ask, const NoteUsage& note);
// The one entry for a request on an API key: services that are not OpenAI-style go to
// send_anthropic; the others get the schema in the system text and a JSON-object answer asked for
// (asked again once without it when the service refuses that option). The live callback is not
// called for them.
[[nodiscard]] Result<std::string> send_to_ai(const Link& link, const Ask& ask, const NoteUsage& note);
// The picks of a key: its usable models, the fast one among them, and `chosen` kept when listed.
[[nodiscard]] Result<Picks> work_out_picks(const Link& link, std::string_view key, const Service& service,
                                           std::string_view chosen);

// The reader of an Anthropic answer streamed as Server-Sent Events: bytes in any pieces, then
// finish() for the answer object a whole answer would have been. An unfinished line longer than
// `max_line` makes feed() false.
class StreamReader {
 public:
  StreamReader(const LiveCallback* live, std::size_t max_line) : live_(live), max_line_(max_line) {}
  [[nodiscard]] bool feed(std::string_view bytes);
  nlohmann::json finish();
  std::size_t events() const { return events_; }

 private:
  void line(std::string_view raw);

  const LiveCallback* live_;
  std::size_t max_line_;
  std::string pending_;
  std::string text_;
  nlohmann::json usage_;
  nlohmann::json stop_;
  std::size_t events_ = 0;
};

// The text of `field` in a JSON object still arriving: the decoded string so far (up to an
// escape cut off or a surrogate left alone), or none when the field has not started as a text.
std::optional<std::string> text_so_far(std::string_view partial, std::string_view field);

}  // namespace velmio::ai
