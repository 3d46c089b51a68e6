// A scripted model behind the new-mail pipeline's two AI steps: the credential a test wants (so
// "on-device" can be tried) and an answer per request from the test's script, which sees the
// request and may answer canned text, a fenced or malformed one, an AI failure, or wait first.
// Every request is recorded. Requests arrive on workers of their own, several at once; the record
// sits behind a mutex, and `wait_until_answered` lets a test outlast a request its caller
// abandoned.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "newmail/pipeline.h"

namespace velmio::testing {

struct AiRequest {
  std::string key;
  std::string system;
  std::string user;
  Json schema;
};

class ScriptedAi : public NewMailPipeline {
 public:
  using Script = std::function<Result<std::string>(const AiRequest&)>;

  explicit ScriptedAi(std::optional<std::string> credential = std::string{"api-key"}, Script script = nullptr)
      : credential_(std::move(credential)), script_(std::move(script)) {}

  void set_credential(std::optional<std::string> credential) {
    const std::lock_guard lock(mutex_);
    credential_ = std::move(credential);
  }
  void set_script(Script script) {
    const std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  // Every request so far, in the order they reached the model.
  std::vector<AiRequest> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  // Waits until `n` requests have had their answers (the late ones included).
  void wait_until_answered(std::size_t n) {
    std::unique_lock lock(mutex_);
    answered_cv_.wait(lock, [&] { return answered_ >= n; });
  }

  Result<std::optional<std::string>> ai_credential(const newmail::Context&) override {
    const std::lock_guard lock(mutex_);
    return credential_;
  }
  Result<std::string> ask_ai(const newmail::AskAi&, const std::string& key, const std::string& system,
                             const std::string& user, const Json& schema) override {
    AiRequest request{key, system, user, schema};
    Script script;
    {
      const std::lock_guard lock(mutex_);
      requests_.push_back(request);
      script = script_;
    }
    Result<std::string> answer = script ? script(request) : Result<std::string>(std::string(R"({"emails":[]})"));
    const std::lock_guard lock(mutex_);
    ++answered_;
    answered_cv_.notify_all();
    return answer;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable answered_cv_;
  std::optional<std::string> credential_;  // guarded by mutex_
  Script script_;                           // guarded by mutex_
  std::vector<AiRequest> requests_;         // guarded by mutex_
  std::size_t answered_ = 0;                // guarded by mutex_
};

}  // namespace velmio::testing
