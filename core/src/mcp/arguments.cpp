// Reading a tool call's arguments.
#include "mcp/arguments.h"

#include <limits>

namespace velmio::mcp {

const nlohmann::json& member(const nlohmann::json& args, std::string_view key) {
  static const nlohmann::json none;
  if (!args.is_object()) return none;
  const auto it = args.find(key);
  return it == args.end() ? none : *it;
}

std::optional<std::int64_t> whole_number(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json& v = member(args, key);
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

std::string text_of(const nlohmann::json& args, std::string_view key) {
  const nlohmann::json& v = member(args, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace velmio::mcp
