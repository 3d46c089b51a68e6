// Tool calls as an AI app makes them, for the agent-access tests: the result object, the JSON a
// successful tool answered (its one text item read back), or the text a refused one gave.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "mcp/calls.h"

namespace velmio::testing {

struct ToolCalls {
  const mcp::Agent& agent;
  std::string client = "claude-code";

  nlohmann::json call(const nlohmann::json& params) const { return mcp::mcp_tool(agent, client, params); }
  nlohmann::json call(std::string_view tool, const nlohmann::json& args) const {
    return call(nlohmann::json{{"name", tool}, {"arguments", args}});
  }
  nlohmann::json answer(std::string_view tool, const nlohmann::json& args = nlohmann::json::object()) const {
    const nlohmann::json result = call(tool, args);
    if (result.contains("isError")) {
      ADD_FAILURE() << tool << ": " << result.dump();
      return nlohmann::json();
    }
    return nlohmann::json::parse(result["content"][0]["text"].get<std::string>());
  }
  std::string refusal(std::string_view tool, const nlohmann::json& args = nlohmann::json::object()) const {
    const nlohmann::json result = call(tool, args);
    if (!result.value("isError", false)) {
      ADD_FAILURE() << tool << " was not refused: " << result.dump();
      return "";
    }
    return result["content"][0]["text"];
  }
};

}  // namespace velmio::testing
