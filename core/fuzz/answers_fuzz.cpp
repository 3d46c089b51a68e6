// Fuzz target for the writing features' reading of a model's answer: any text either is refused
// with "ai_failed" or gives a JSON value at most 64 levels deep, whose compact text (what the
// store keeps) reads back as the same value; the translation's strict reader never fails any
// other way, and a stored text reads as the answer does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ai/answer.h"
#include "assist/translation.h"
#include "assist/writing.h"
#include "model/read.h"
#include "require.h"

namespace {

std::size_t depth_of(const nlohmann::json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& inner : value) deepest = std::max(deepest, depth_of(inner));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = velmio::assist::read_answer(text);
  if (!value) {
    require(value.error().code() == "ai_failed");
  } else {
    require(depth_of(*value) <= velmio::assist::kMaxAnswerDepth);
    const std::string kept = velmio::dump_json(*value);
    const auto again = velmio::assist::read_stored_answer(kept);
    require(again.has_value() && *again == *value);
  }
  (void)velmio::rd::from_text<velmio::Translated>(velmio::ai::without_code_fence(text));
  return 0;
}
