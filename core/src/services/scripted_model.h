// A scripted language model that tests put in place of every AI back end (Seams::scripted_ai):
// while an engine holds one, the credential is the script's and every request is handed to it
// instead of a program, a key's service or the on-device model. Each request is recorded
// (credential, smart, system text, user text, schema, whether a live callback was given) and
// answered by the next scripted answer in order: a whole text, pieces fed to the live callback one
// after another (the answer is their concatenation, and a set pause comes before every piece
// after the first, so a page can watch a reply grow), or an AI error. Once the answers are used
// up, every request answers "{}".
//
// Test-only; it lives in the core so that the test core host (a fixture request) and the test kind
// of the app (a test job in the real window) load a script the same way. Threads: any, several at
// once; everything sits behind one mutex.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmio {

class AiService;
class SecretStore;

class ScriptedModel {
 public:
  // One scripted answer: `error_code` set makes it an AI error with `error_message`; else
  // `pieces` not empty streams them; else `text`.
  struct Answer {
    std::string text;
    std::vector<std::string> pieces;
    std::optional<std::string> error_code;
    std::string error_message;
  };
  // One recorded request.
  struct Request {
    std::string credential;
    bool smart = false;
    std::string system;
    std::string user;
    nlohmann::json schema;
    bool live = false;
  };

  explicit ScriptedModel(std::optional<std::string> credential = std::string("api-key"))
      : credential_(std::move(credential)) {}

  // The credential ai_credential and ask_ai_credential give; none: no AI set up.
  std::optional<std::string> credential() const;
  void set_credential(std::optional<std::string> credential);
  // Replaces the answers still to come.
  void script(std::vector<Answer> answers);
  // The pause before each streamed piece after the first; none at first.
  void set_piece_pause(std::chrono::milliseconds pause);
  // Answers one request; `live`, when set, receives the text so far after each piece.
  [[nodiscard]] Result<std::string> ask(Request request, const std::function<void(const std::string&)>* live);
  // The requests so far, in arrival order.
  std::vector<Request> requests() const;

  // The answers of a script document: an array whose items are a text, {"pieces": [texts]} or
  // {"error": {"code", "message"}}. None for any other shape.
  static std::optional<std::vector<Answer>> read_script(const nlohmann::json& doc);
  // A request as the core host reports it: {"credential", "smart", "system", "user", "schema",
  // "live"}.
  static nlohmann::json to_json(const Request& request);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> credential_;  // guarded by mutex_
  std::deque<Answer> answers_;             // guarded by mutex_
  std::chrono::milliseconds piece_pause_{0};  // guarded by mutex_
  std::vector<Request> requests_;          // guarded by mutex_
};

// Loads a script for testing from {"answers": [...], "piece_ms": 0 to 10000}: every AI request of
// `ai` goes to its scripted model from now on (one is put in place if it has none), and a
// placeholder key is stored so that the AI counts as connected by a key. Answers
// {"credential": the placeholder}; a request of another shape is refused with `bad` followed by
// what is wrong (the core host prefixes its own "Bad request line: ").
[[nodiscard]] Result<nlohmann::json> load_ai_script_for_testing(AiService& ai, SecretStore& secrets,
                                                               const nlohmann::json& request,
                                                               std::string_view bad = "Bad request: ");

}  // namespace velmio
