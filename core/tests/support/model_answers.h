// The scripted model's answers the tests build most: a plain text, and an AI failure.
#pragma once

#include <string>
#include <utility>

#include "services/scripted_model.h"

namespace velmio::testing {

inline ScriptedModel::Answer text_answer(std::string text) { return {.text = std::move(text)}; }

// An AI error with the service's code and message, as a provider's refusal reaches a feature.
inline ScriptedModel::Answer failed_answer(std::string code, std::string message) {
  return {.error_code = std::move(code), .error_message = std::move(message)};
}

}  // namespace velmio::testing
