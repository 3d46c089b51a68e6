#include "ai/answer.h"

#include "base/text.h"

namespace velmio::ai {

std::string_view without_code_fence(std::string_view text) {
  constexpr std::string_view kFence = "```";
  const std::string_view trimmed = text::trim(text);
  if (!trimmed.empty() && trimmed.front() == '{' && trimmed.back() == '}') return trimmed;

  if (const auto fence = trimmed.find(kFence); fence != std::string_view::npos) {
    std::string_view rest = trimmed.substr(fence + kFence.size());
    if (rest.size() > 3 && rest.starts_with("json")) rest.remove_prefix(4);
    if (const auto end = rest.find(kFence); end != std::string_view::npos) rest = rest.substr(0, end);
    rest = text::trim(rest);
    if (!rest.empty() && rest.front() == '{') return rest;
  }

  const auto open = trimmed.find('{');
  const auto close = trimmed.rfind('}');
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    return trimmed.substr(open, close - open + 1);
  }
  return trimmed;
}

}  // namespace velmio::ai
