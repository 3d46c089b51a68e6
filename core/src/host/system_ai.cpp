#include "host/system_ai.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/utf8.h"

extern "C" {

std::int32_t velmio_ai_state() { return 1; }

std::int32_t velmio_ai_ask(const char*, const char*, const char*, char** out) {
  if (out != nullptr) *out = nullptr;
  return 3;
}

void velmio_ai_free(char* text) { std::free(text); }
}

namespace velmio::host {

namespace {

std::string without_nul(const std::string& text) {
  std::string out = text;
  out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
  return out;
}

}  // namespace

BridgeAnswer bridge_ask(const AiBridge& bridge, const std::string& system, const std::string& prompt,
                        const std::string& schema) {
  const std::string s = without_nul(system);
  const std::string p = without_nul(prompt);
  const std::string j = without_nul(schema);
  char* out = nullptr;
  BridgeAnswer answer;
  answer.status = bridge.ask(s.c_str(), p.c_str(), j.c_str(), &out);
  if (answer.status == 0) {
    if (out == nullptr) {
      answer.status = 4;
    } else {
      answer.text = utf8::repaired(std::string_view(out, std::strlen(out)));
    }
  }
  // Whatever the status, an answer handed over is ours to release.
  if (out != nullptr) bridge.free(out);
  return answer;
}

std::uint8_t SystemAi::state() {
  const std::int32_t value = bridge_.state();
  return value >= 0 && value <= 3 ? static_cast<std::uint8_t>(value) : on_device::kNotHere;
}

OnDeviceAnswer SystemAi::ask(const std::string& system, const std::string& prompt, const std::string& schema) {
  BridgeAnswer answer = bridge_ask(bridge_, system, prompt, schema);
  switch (answer.status) {
    case 0:
      return std::move(answer.text);
    case 1:
      return OnDeviceError::TooMuch;
    case 2:
      return OnDeviceError::Refused;
    case 3:
      return OnDeviceError::NotReady;
    default:
      return OnDeviceError::Failed;
  }
}

}  // namespace velmio::host
