// The on-device language model: the operating system's own model, which answers AI requests
// privately and without a key. The core never talks to it directly: the host gives the engine an
// OnDeviceAi (Host::on_device), and every request goes through ask_on_device, which sizes the
// prompt to the model's small context, waits for the AI service's one on-device permit, runs the
// blocking call on a thread of its own under a time limit, retries once and turns the model's
// failures into the AI errors the user sees.
//
// Threads: any, several at once. The requests themselves reach the model one at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "model/read.h"

namespace velmio {

struct Services;

// Why the model gave no answer; one byte, in this order.
enum class OnDeviceError : std::uint8_t {
  TooMuch,   // the request did not fit the model's context window
  Refused,   // the model's safety check stopped it, or the model refused
  NotReady,  // the model is not available on this computer
  Failed,    // anything else
};

// The model's answer text, or why there is none.
using OnDeviceAnswer = std::variant<std::string, OnDeviceError>;

// Implemented by the host. The engine keeps one for its whole life and calls it from several
// threads at once, so implementations are thread-safe.
class OnDeviceAi {
 public:
  virtual ~OnDeviceAi() = default;
  // Whether the model can answer: 0 ready, 1 not on this computer, 2 turned off in the system,
  // 3 not ready yet. Never blocks for long.
  virtual std::uint8_t state() = 0;
  // One request: the system text, the prompt and the JSON schema of the answer as text. Blocks
  // until the model has answered; called only on a thread of its own, never a command's.
  virtual OnDeviceAnswer ask(const std::string& system, const std::string& prompt, const std::string& schema) = 0;
};

namespace on_device {

// The availability codes of OnDeviceAi::state.
inline constexpr std::uint8_t kReady = 0;
inline constexpr std::uint8_t kNotHere = 1;
inline constexpr std::uint8_t kTurnedOff = 2;
inline constexpr std::uint8_t kNotReadyYet = 3;
// on_device_state without a model.
inline constexpr std::uint8_t kNoModel = 255;

// The AI error the user sees for a model failure:
//   TooMuch   ai_failed  "That's too much for the on-device AI. Connect Claude or ChatGPT in Settings › AI for bigger jobs."
//   Refused   ai_failed  "The on-device AI's safety check stopped this one. Try other words, or connect Claude or ChatGPT in Settings › AI."
//   NotReady  ai_key     "The on-device AI isn't ready on this computer yet."
//   Failed    ai_failed  "The on-device AI couldn't do this one. Try again, or connect Claude or ChatGPT in Settings › AI."
CoreError said(OnDeviceError error);

// `text` no longer than `limit` characters (Unicode scalar values, never bytes; an ill-formed
// byte sequence counts as one character each maximal subpart and is kept as it was): unchanged
// when it fits, else its first floor(limit × 2 / 5) characters, "\n…\n", and its last
// limit − head − 5 characters (none when that is negative): the start and the end of long
// material survive, two characters under the limit. Never splits a character.
std::string keep_ends(std::string_view text, std::size_t limit);

// The number of characters of `text`, counted as keep_ends counts them.
std::size_t chars(std::string_view text);

// One request to the host's model; the answer text without a code fence, or the AI error:
//   no model                              ai_key     "There's no on-device AI on this computer."
//   no answer within the time limit       ai_failed  "The AI took too long to answer."
//   the model's call ended without one    ai_failed  "The AI couldn't work that one out."
//   the model's own failure               said(...) after the retry rules below
// The prompt is first cut with keep_ends to 9,000 − (characters of the system text + characters
// of the compact schema), at least 1,000. Up to two attempts, holding the AI service's on-device
// permit throughout: TooMuch on the first cuts the prompt to half its characters and tries again,
// Failed tries again as it was; any other failure, or a second one, is said(). Every attempt the
// model answered (with text or a failure) is recorded as one AI call without tokens, cost or
// model, and writes one exchange-log line with {"on_device": true}. A time-out leaves the model's
// call running on its own thread with its own copies of the texts; its late answer is dropped.
[[nodiscard]] Result<std::string> ask_on_device(const Services& services, std::string_view system,
                                                std::string_view prompt, const Json& schema);

// OnDeviceAi::state of the host's model, or kNoModel without one.
std::uint8_t on_device_state(const Services& services);

// Whether plain AI requests go to the on-device model, tested in order, the first "no" ending
// it: a model whose state is ready; setting "ai_on_device" "on"; no AI program chosen (setting
// "ai_via"); no "ai-key" secret; no included key from the host. A failed read of the setting,
// the program choice or the secret store comes back as it is.
[[nodiscard]] Result<bool> on_device_in_use(const Services& services);

}  // namespace on_device
}  // namespace velmio
