#include "on_device/on_device.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "ai/answer.h"
#include "ai/errors.h"
#include "allowance/allowance.h"
#include "base/utf8.h"
#include "plans/plans.h"
#include "secrets/secrets.h"
#include "services/ai_service.h"
#include "services/services.h"
#include "store/ai_usage.h"
#include "store/settings.h"

namespace velmio::on_device {

namespace {

constexpr std::string_view kNoModelText = "There's no on-device AI on this computer.";
constexpr std::string_view kTooLong = "The AI took too long to answer.";
constexpr std::string_view kCouldntWork = "The AI couldn't work that one out.";

// The prompt's share of the model's context, in characters, and the least a prompt keeps.
constexpr std::size_t kContextChars = 9'000;
constexpr std::size_t kLeastPrompt = 1'000;

// The byte offset after the first `n` characters of `text` (its size when it has fewer).
std::size_t offset_after(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; count < n && at < text.size(); ++count) utf8::next_char(text, at);
  return at;
}

// One attempt's meeting point between the request and the thread that calls the model. Shared by
// both, so a request that stopped waiting leaves the thread nothing of its own to touch.
struct Attempt {
  std::mutex mutex;
  std::condition_variable ended_cv;
  bool ended = false;                    // guarded by mutex
  std::optional<OnDeviceAnswer> answer;  // guarded by mutex; none when the call died
};

// Runs model.ask on a thread of its own with copies of the texts.
std::shared_ptr<Attempt> start_attempt(std::shared_ptr<OnDeviceAi> model, std::string system, std::string prompt,
                                       std::string schema) {
  auto attempt = std::make_shared<Attempt>();
  try {
    std::thread([attempt, model = std::move(model), system = std::move(system), prompt = std::move(prompt),
                 schema = std::move(schema)] {
      std::optional<OnDeviceAnswer> answer;
      try {
        answer = model->ask(system, prompt, schema);
      } catch (...) {
        // The model's call died: the request reads an ended attempt without an answer.
      }
      {
        const std::lock_guard lock(attempt->mutex);
        attempt->answer = std::move(answer);
        attempt->ended = true;
      }
      attempt->ended_cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to run it on: as if the call had died.
    attempt->ended = true;
  }
  return attempt;
}

}  // namespace

CoreError said(OnDeviceError error) {
  switch (error) {
    case OnDeviceError::TooMuch:
      return ai::ai_error(ai::kFailed,
                          "That's too much for the on-device AI. Connect Claude or ChatGPT in Settings › AI for bigger jobs.");
    case OnDeviceError::Refused:
      return ai::ai_error(ai::kFailed,
                          "The on-device AI's safety check stopped this one. Try other words, or connect Claude or "
                          "ChatGPT in Settings › AI.");
    case OnDeviceError::NotReady:
      return ai::ai_error(ai::kKey, "The on-device AI isn't ready on this computer yet.");
    case OnDeviceError::Failed:
      return ai::ai_error(ai::kFailed,
                          "The on-device AI couldn't do this one. Try again, or connect Claude or ChatGPT in Settings › AI.");
  }
  return ai::ai_error(ai::kFailed, kCouldntWork);
}

std::size_t chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) utf8::next_char(text, at);
  return count;
}

std::string keep_ends(std::string_view text, std::size_t limit) {
  const std::size_t n = chars(text);
  if (n <= limit) return std::string(text);
  const std::size_t head = limit * 2 / 5;
  const std::size_t tail = limit >= head + 5 ? limit - head - 5 : 0;
  std::string out(text.substr(0, offset_after(text, head)));
  out += "\n…\n";
  out += text.substr(offset_after(text, n - tail));
  return out;
}

Result<std::string> ask_on_device(const Services& services, std::string_view system, std::string_view prompt,
                                  const Json& schema) {
  const std::shared_ptr<OnDeviceAi> model = services.host.on_device;
  if (!model) return fail(ai::ai_error(ai::kKey, kNoModelText));
  const std::string schema_text = schema.dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::size_t taken = chars(system) + chars(schema_text);
  const std::size_t budget = std::max(taken < kContextChars ? kContextChars - taken : 0, kLeastPrompt);
  std::string current = keep_ends(prompt, budget);

  const AiService::Permits::Permit permit = services.ai.on_device_permit();
  for (int attempt_no = 0;; ++attempt_no) {
    const auto started = std::chrono::steady_clock::now();
    const std::shared_ptr<Attempt> attempt = start_attempt(model, std::string(system), current, schema_text);
    std::optional<OnDeviceAnswer> answer;
    {
      std::unique_lock lock(attempt->mutex);
      if (!attempt->ended_cv.wait_for(lock, services.ai.on_device_limit(), [&] { return attempt->ended; })) {
        return fail(ai::ai_error(ai::kFailed, kTooLong));
      }
      answer = std::move(attempt->answer);
    }
    if (!answer) return fail(ai::ai_error(ai::kFailed, kCouldntWork));

    allowance::note_ai_usage(services, TokenUsage{}, "", false);
    plans::log_for_measuring(system, current, std::chrono::steady_clock::now() - started, Json{{"on_device", true}});

    if (const auto* text = std::get_if<std::string>(&*answer)) return std::string(ai::without_code_fence(*text));
    const OnDeviceError error = std::get<OnDeviceError>(*answer);
    if (attempt_no > 0) return fail(said(error));
    if (error == OnDeviceError::TooMuch) {
      current = keep_ends(current, chars(current) / 2);
    } else if (error != OnDeviceError::Failed) {
      return fail(said(error));
    }
  }
}

std::uint8_t on_device_state(const Services& services) {
  return services.host.on_device ? services.host.on_device->state() : kNoModel;
}

Result<bool> on_device_in_use(const Services& services) {
  if (!services.host.on_device || services.host.on_device->state() != kReady) return false;
  auto setting = store::effective_setting(services.store, "ai_on_device");
  if (!setting) return fail(setting.error());
  if (*setting != "on") return false;
  auto plan = plans::ai_plan(services.store);
  if (!plan) return fail(plan.error());
  if (*plan) return false;
  auto key = services.secrets.get("ai-key");
  if (!key) return fail(key.error());
  if (*key) return false;
  return !allowance::included_key(services).has_value();
}

}  // namespace velmio::on_device
