// The tool list an AI app gets, byte for byte as the server writes it (compact JSON, members in
// byte order), for the switch settings that change its shape.
#include "mcp/tools.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/golden.h"

namespace velmio {
namespace {

const std::set<std::string> kEverySwitch = {"mcp_drafts",         "mcp_send",          "mcp_send_unasked",
                                            "mcp_organize",       "mcp_delete",        "mcp_delete_forever",
                                            "mcp_drafts_shared",  "mcp_attachments",   "mcp_spam_trash",
                                            "mcp_suspicious"};

std::string listed(std::set<std::string> on) {
  return mcp::tools([&on](std::string_view key) { return on.contains(std::string(key)); }).dump() + "\n";
}

std::set<std::string> every_switch_but(std::initializer_list<const char*> off) {
  std::set<std::string> on = kEverySwitch;
  for (const char* key : off) on.erase(key);
  return on;
}

TEST(ToolList, GoldenListsForTheSwitches) {
  golden::expect_file("mcp/tools_default.json", listed({}));
  golden::expect_file("mcp/tools_asked.json", listed(every_switch_but({"mcp_send_unasked"})));
  golden::expect_file("mcp/tools_unasked.json", listed(kEverySwitch));
  // Sending straight away needs no "mcp_send": the same list without it.
  EXPECT_EQ(listed(every_switch_but({"mcp_send"})), listed(kEverySwitch));

  const auto names = [](const nlohmann::json& list) {
    std::string out;
    for (const auto& tool : list) out += tool["name"].get<std::string>() + " ";
    return out;
  };
  const auto all = [](std::string_view) { return true; };
  EXPECT_EQ(mcp::tools(all).size(), 16u);
  EXPECT_EQ(mcp::tools([](std::string_view key) { return key != "mcp_send_unasked"; }).size(), 17u);
  EXPECT_EQ(names(mcp::tools([](std::string_view key) { return key == "mcp_send"; })),
            "list_inboxes search_mail recent_mail read_conversation send_email send_status ");
  // A switch that lists nothing.
  EXPECT_EQ(listed({"mcp_suspicious"}), listed({}));
}

}  // namespace
}  // namespace velmio
