// The line protocol of the MCP server: one JSON text per line, a small part of JSON-RPC 2.0
// carrying "initialize", "ping", "tools/list" and "tools/call". Each connection keeps the name
// its AI app gave in "initialize", which names the app in the activity log.
//
// Replies are compact JSON with the members of every object in ascending byte order, ended by
// one line feed. Threads: any, several connections at once.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/calls.h"

namespace velmio::mcp {

// The version an "initialize" gets when it names none as a string.
inline constexpr std::string_view kProtocolVersion = "2025-06-18";
// JSON nested deeper than this is not read: replies echo the request's "id", and writing a value
// out recurses once per level.
inline constexpr int kMaxNesting = 128;

// What the two tool methods answer with.
struct Methods {
  std::function<Json()> tool_list;                                             // "tools/list"'s "tools"
  std::function<Json(std::string_view client, const Json& params)> call_tool;  // "tools/call"'s result
};
// An agent's: tool_list over its store, and mcp_tool. The agent must outlive them.
Methods methods_of(const Agent& agent);

// The reply to one parsed request: none for a notification (no "id") or anything but an object;
// else {"id", "jsonrpc": "2.0", "result"}, or the error -32601 "Unknown method." for a method
// this server doesn't have. "initialize" first sets `client` to params.clientInfo.name when that
// is a string, else "".
std::optional<Json> mcp_message_from(const Methods& methods, const Json& request, std::string& client);

// One request line (without its line feed; a carriage return before it already dropped) to its
// reply line with its line feed: none for a blank line, text that is not one JSON value (or is
// nested deeper than kMaxNesting), and what mcp_message_from leaves unanswered.
std::optional<std::string> answer_line(const Methods& methods, std::string_view line, std::string& client);

// A reply as its line: compact, members in byte order (invalid UTF-8 written as U+FFFD), LF.
std::string reply_text(const Json& reply);

}  // namespace velmio::mcp
