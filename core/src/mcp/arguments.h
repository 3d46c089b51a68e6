// How a tool call's arguments are read: the "arguments" object an AI app sent, which may be
// anything (null when it sent none). A member that is missing or of another kind counts as
// missing, never as an error.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmio::mcp {

// The member when it is a JSON integer within the signed 64-bit range; none otherwise (missing,
// fractional, a string, above 2^63 - 1, or arguments that are no object).
std::optional<std::int64_t> whole_number(const nlohmann::json& args, std::string_view key);
// The member when it is a string; "" otherwise.
std::string text_of(const nlohmann::json& args, std::string_view key);
// The member when it is there at all; null otherwise.
const nlohmann::json& member(const nlohmann::json& args, std::string_view key);

}  // namespace velmio::mcp
