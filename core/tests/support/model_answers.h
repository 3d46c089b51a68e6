// The scripted model's answers the tests build most: a plain text, and an AI failure.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "services/scripted_model.h"

namespace velmio::testing {

inline ScriptedModel::Answer text_answer(std::string text) {
  return ScriptedModel::Answer{std::move(text), {}, std::nullopt, {}};
}

// An AI error with the service's code and message, as a provider's refusal reaches a feature.
inline ScriptedModel::Answer failed_answer(std::string code, std::string message) {
  return ScriptedModel::Answer{{}, {}, std::move(code), std::move(message)};
}

}  // namespace velmio::testing
