// The operating system's own language model as the engine reaches it: SystemAi, the host's
// OnDeviceAi, calls three C functions of a bridge to the system's model.
//
// This system has no such model: its bridge reports the model as not on this computer and
// answers every request that the model is not available, so the engine shows and routes exactly
// as it does on any computer without one. A system that has a model plugs in behind the same
// three functions.
//
// Threads: any, several at once; SystemAi keeps no state.
#pragma once

#include <cstdint>
#include <string>

#include "on_device/on_device.h"

extern "C" {
// The model's availability: 0 ready, 1 not on this computer, 2 turned off, 3 not ready yet.
// Never blocks for long. Here: 1.
std::int32_t velmio_ai_state();
// One request; the three texts are NUL-terminated UTF-8 the caller keeps. Sets `*out` to null
// first; on status 0 stores there a copy of the answer, made with the C allocator, which the
// caller releases with velmio_ai_free. Statuses: 0 answered, 1 too much for the context, 2 the
// safety check or a refusal, 3 the model not available, 4 any other failure. Blocks until the
// model has finished, without a limit of its own. Here: 3.
std::int32_t velmio_ai_ask(const char* system, const char* prompt, const char* schema, char** out);
// Releases an answer of velmio_ai_ask; null is accepted.
void velmio_ai_free(char* text);
}

namespace velmio::host {

// The bridge's three functions, as a table so that tests can script them.
struct AiBridge {
  std::int32_t (*state)() = velmio_ai_state;
  std::int32_t (*ask)(const char* system, const char* prompt, const char* schema, char** out) = velmio_ai_ask;
  void (*free)(char* text) = velmio_ai_free;
};

// The answer text, or the bridge's failing status (status 0 without an answer reads as 4).
struct BridgeAnswer {
  std::int32_t status = 4;
  std::string text;
};

// One request through the bridge: NUL characters removed from the three texts, the answer copied
// with ill-formed UTF-8 replaced by U+FFFD, and any answer the bridge gave released.
BridgeAnswer bridge_ask(const AiBridge& bridge, const std::string& system, const std::string& prompt,
                        const std::string& schema);

class SystemAi final : public OnDeviceAi {
 public:
  explicit SystemAi(AiBridge bridge = {}) : bridge_(bridge) {}
  // The bridge's value when it is 0 to 3, else 1.
  std::uint8_t state() override;
  // bridge_ask, a failing status read as 1 TooMuch, 2 Refused, 3 NotReady, anything else Failed.
  OnDeviceAnswer ask(const std::string& system, const std::string& prompt, const std::string& schema) override;

 private:
  AiBridge bridge_;
};

}  // namespace velmio::host
