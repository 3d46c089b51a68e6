// Fuzz target for the outside AI apps' settings files: any text parses as JSON or is refused
// without failing, and what is written from a parsed document parses back to the same document;
// a text the Codex file's line rules changed ends with a line feed or is empty, one without our
// tables is left as it was, and our own table always reads as ours.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "connections/connections.h"
#include "connections/json_text.h"
#include "require.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velmio::connections;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto parsed = parse_json(text);
  if (const auto* doc = std::get_if<JsonValue>(&parsed)) {
    const std::string written = pretty(*doc);
    auto again = parse_json(written);
    require(std::holds_alternative<JsonValue>(again));
    require(pretty(std::get<JsonValue>(again)) == written);
  }

  const std::string without = codex_without_entry(text);
  if (!codex_block(text, kEntry) && !codex_block(text, "tobri") && !codex_block(text, "zibbo")) {
    require(without == text);
  } else {
    require(without == text || without.empty() || without.back() == '\n');
  }
  const std::string entry = codex_entry(text);
  require(codex_block(entry, kEntry).has_value() && codex_block_is_ours(entry, *codex_block(entry, kEntry)));
  return 0;
}
