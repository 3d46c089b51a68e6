// Fuzz target for what comes back from an AI service: any answer text is cut to a trimmed part of
// itself, and any error text with any status becomes an AI failure of the fixed vocabulary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ai/answer.h"
#include "ai/errors.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view cut = velmio::ai::without_code_fence(text);
  require(cut.empty() || (cut.data() >= text.data() && cut.data() + cut.size() <= text.data() + text.size()));
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  require(cut.empty() || (!blank(cut.front()) && !blank(cut.back())));

  const std::uint16_t status = size >= 2 ? static_cast<std::uint16_t>(data[0] << 8 | data[1]) : 400;
  const velmio::CoreError e = velmio::ai::failure(status, text);
  const std::string code = e.code();
  require(e.kind() == velmio::CoreError::Kind::Ai);
  require(code == "ai_key" || code == "ai_credit" || code == "ai_model" || code == "ai_busy" || code == "ai_failed");
  require(!e.message().empty());
  return 0;
}
