// The MCP line protocol.
#include "mcp/wire.h"

#include "mcp/arguments.h"

namespace velmio::mcp {

namespace {

// Whether the JSON text opens no more than `limit` arrays and objects inside each other. Brackets
// inside strings don't count; the text need not be valid JSON (the parser decides that).
bool nesting_within(std::string_view text, int limit) {
  // Counts the levels open at this point: "[[1]]" reaches 2 and "[1],[2]" only 1. With a limit of
  // 128, the 128th level passes and the 129th ends the scan.
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so an escaped quote doesn't end the string. In "a\"[" the
      // bracket is therefore still text and isn't counted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if (c == ']' || c == '}') {
      // A stray closing bracket can take the depth below zero. The parser gives up at that same
      // bracket, so nothing opened after it is ever built.
      --depth;
    }
  }
  return true;
}

Json initialize(const Json& params, std::string& client) {
  const Json& name = member(member(params, "clientInfo"), "name");
  // Anything but a string clears the name, so a repeated "initialize" never keeps the one from
  // before.
  client = name.is_string() ? name.get<std::string>() : std::string();
  const Json& version = member(params, "protocolVersion");
  return Json{{"capabilities", {{"tools", Json::object()}}},
              {"protocolVersion", version.is_string() ? version : Json(kProtocolVersion)},
              {"serverInfo", {{"name", "velmio"}, {"version", VELMIO_VERSION}}}};
}

}  // namespace

Methods methods_of(const Agent& agent) {
  return Methods{[&agent] { return tool_list(agent.services.store); },
                 [&agent](std::string_view client, const Json& params) { return mcp_tool(agent, client, params); }};
}

std::optional<Json> mcp_message_from(const Methods& methods, const Json& request, std::string& client) {
  if (!request.is_object()) return std::nullopt;
  // find tells a missing "id" from one that is null: a request with "id": null is still answered.
  // Returning here also means that a "tools/call" without an id is not carried out.
  const auto id = request.find("id");
  if (id == request.end()) return std::nullopt;
  const Json& method_value = member(request, "method");
  // A missing or non-string method becomes "", which matches no branch and ends as the unknown
  // method error.
  const std::string method = method_value.is_string() ? method_value.get<std::string>() : std::string();
  const Json& params = member(request, "params");

  Json result;
  if (method == "initialize") {
    result = initialize(params, client);
  } else if (method == "ping") {
    result = Json::object();
  } else if (method == "tools/list") {
    result = Json{{"tools", methods.tool_list()}};
  } else if (method == "tools/call") {
    result = methods.call_tool(client, params);
  } else {
    return Json{{"error", {{"code", -32601}, {"message", "Unknown method."}}}, {"id", *id}, {"jsonrpc", "2.0"}};
  }
  return Json{{"id", *id}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

std::optional<std::string> answer_line(const Methods& methods, std::string_view line, std::string& client) {
  // Has to run before the parse, so that text nested too deeply never becomes a Json value that
  // would later be written out.
  if (!nesting_within(line, kMaxNesting)) return std::nullopt;
  // With exceptions off, bad text gives a discarded value instead of a throw.
  const Json request = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded()) return std::nullopt;
  auto reply = mcp_message_from(methods, request, client);
  if (!reply) return std::nullopt;
  return reply_text(*reply);
}

std::string reply_text(const Json& reply) {
  // Line feeds inside strings are written as \n escapes, so the one added here is the only raw one
  // and ends the line. The replace handler matters because dump would otherwise throw on invalid
  // UTF-8.
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace velmio::mcp
