#include "services/scripted_model.h"

#include <thread>

#include "ai/errors.h"
#include "secrets/secrets.h"
#include "services/ai_service.h"
#include "settings/follow.h"

namespace velmio {

std::optional<std::string> ScriptedModel::credential() const {
  const std::lock_guard lock(mutex_);
  return credential_;
}

void ScriptedModel::set_credential(std::optional<std::string> credential) {
  const std::lock_guard lock(mutex_);
  credential_ = std::move(credential);
}

void ScriptedModel::set_piece_pause(std::chrono::milliseconds pause) {
  const std::lock_guard lock(mutex_);
  piece_pause_ = pause;
}

void ScriptedModel::script(std::vector<Answer> answers) {
  const std::lock_guard lock(mutex_);
  answers_.assign(std::make_move_iterator(answers.begin()), std::make_move_iterator(answers.end()));
}

Result<std::string> ScriptedModel::ask(Request request, const std::function<void(const std::string&)>* live) {
  std::optional<Answer> answer;
  std::chrono::milliseconds pause{0};
  {
    const std::lock_guard lock(mutex_);
    pause = piece_pause_;
    requests_.push_back(std::move(request));
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
  }
  if (!answer) return std::string("{}");
  if (answer->error_code) return fail(ai::ai_error(*answer->error_code, answer->error_message));
  if (answer->pieces.empty()) return std::move(answer->text);
  // The callback runs outside the lock: it may be slow, and other requests go on meanwhile.
  std::string so_far;
  for (std::size_t i = 0; i < answer->pieces.size(); ++i) {
    if (i > 0 && pause.count() > 0) std::this_thread::sleep_for(pause);
    const std::string& piece = answer->pieces[i];
    so_far += piece;
    if (live != nullptr && *live) (*live)(so_far);
  }
  return so_far;
}

std::vector<ScriptedModel::Request> ScriptedModel::requests() const {
  const std::lock_guard lock(mutex_);
  return requests_;
}

std::optional<std::vector<ScriptedModel::Answer>> ScriptedModel::read_script(const nlohmann::json& doc) {
  if (!doc.is_array()) return std::nullopt;
  std::vector<Answer> out;
  for (const nlohmann::json& item : doc) {
    Answer answer;
    if (item.is_string()) {
      answer.text = item.get<std::string>();
    } else if (item.is_object() && item.contains("pieces") && item["pieces"].is_array()) {
      for (const nlohmann::json& piece : item["pieces"]) {
        if (!piece.is_string()) return std::nullopt;
        answer.pieces.push_back(piece.get<std::string>());
      }
    } else if (item.is_object() && item.contains("error") && item["error"].is_object()) {
      const nlohmann::json& e = item["error"];
      if (!e.contains("code") || !e["code"].is_string()) return std::nullopt;
      if (!e.contains("message") || !e["message"].is_string()) return std::nullopt;
      answer.error_code = e["code"].get<std::string>();
      answer.error_message = e["message"].get<std::string>();
    } else {
      return std::nullopt;
    }
    out.push_back(std::move(answer));
  }
  return out;
}

nlohmann::json ScriptedModel::to_json(const Request& request) {
  return nlohmann::json{{"credential", request.credential}, {"smart", request.smart},  {"system", request.system},
                        {"user", request.user},             {"schema", request.schema}, {"live", request.live}};
}

namespace {

// The key a loaded script stores, so that the AI counts as connected by a key.
constexpr std::string_view kScriptedKey = "sk-scripted-placeholder";

}  // namespace

Result<nlohmann::json> load_ai_script_for_testing(AiService& ai, SecretStore& secrets, const nlohmann::json& request,
                                                  std::string_view bad) {
  auto refuse = [bad](std::string_view what) { return fail(CoreError::invalid(std::string(bad) + std::string(what))); };
  if (!request.is_object()) return refuse("no answers.");
  const auto answers = request.contains("answers") ? ScriptedModel::read_script(request["answers"]) : std::nullopt;
  if (!answers) return refuse("no answers.");
  // A page's test watches a streamed reply grow only when the pieces come apart in time; the
  // bound keeps a mistyped number from hanging a request for hours.
  std::chrono::milliseconds pause{0};
  if (const auto it = request.find("piece_ms"); it != request.end()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 10'000) {
      return refuse("piece_ms is not 0 to 10000.");
    }
    pause = std::chrono::milliseconds(it->get<std::int64_t>());
  }
  std::shared_ptr<ScriptedModel> script = ai.scripted();
  if (!script) {
    script = std::make_shared<ScriptedModel>(std::nullopt);
    ai.with_scripted_for_testing(script);
  }
  if (auto stored = secrets.set(settings::kAiKeySecret, kScriptedKey); !stored) return fail(stored.error());
  script->set_credential(std::string(kScriptedKey));
  script->set_piece_pause(pause);
  script->script(*answers);
  return nlohmann::json{{"credential", kScriptedKey}};
}

}  // namespace velmio
