// The settings screen's commands for outside AI apps, through Engine::call: the status with the
// apps present and the last tool use, connecting (which turns agent access on, every time) and
// disconnecting (which leaves it as it is), and their refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mcp/activity.h"
#include "mcp/apps.h"
#include "mcp/desk.h"

namespace velmio {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

class Apps : public testing::Desk {
 protected:
  Result<Json> call(std::string_view name, Json args = Json::object()) { return engine->call(name, std::move(args)); }
  std::string home(const std::string& rel) { return testing::file_bytes(services().host.home_dir / rel); }
  std::string on() { return testing::get_setting(store(), "mcp_on").value_or("(none)"); }
};

TEST_F(Apps, StatusConnectAndDisconnect) {
  const std::string command = testing::ok(mcp::mcp_command());
  EXPECT_TRUE(fs::path(command).is_absolute());
  EXPECT_EQ(fs::path(command).filename(), "mcp_view_test");

  auto status = call("mcp_status");
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(*status, (Json{{"apps", Json::array()},
                           {"last_used", nullptr},
                           {"setup", "{\n  \"mcpServers\": {\n    \"velmio\": {\n      \"args\": [\n        \"--mcp\"\n"
                                     "      ],\n      \"command\": " + Json(command).dump() + "\n    }\n  }\n}\n"}}));

  testing::write_file(services().host.application_dirs[0] / "cursor.desktop", "[Desktop Entry]\n");
  status = call("mcp_connect", {{"id", "cursor"}});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ((*status)["apps"], Json::parse(R"([{"id":"cursor","name":"Cursor","link":"connected",)"
                                           R"("after":"Restart Cursor to finish."}])"));
  EXPECT_NE(home(".cursor/mcp.json").find(Json(command).dump()), std::string::npos);
  EXPECT_EQ(on(), "on");

  // Connecting what is connected changes no file and still turns agent access on.
  set("mcp_on", "off");
  ASSERT_TRUE(call("mcp_connect", {{"id", "cursor"}}));
  EXPECT_EQ(on(), "on");

  mcp::note_mcp_use(services(), "recent_mail");
  set("mcp_on", "off");
  status = call("mcp_disconnect", {{"id", "cursor"}});
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ((*status)["apps"][0]["link"], "not_connected");
  EXPECT_EQ((*status)["last_used"], std::to_string(now.load()) + " recent_mail");
  EXPECT_EQ(on(), "off");
  EXPECT_EQ(home(".cursor/mcp.json"), "{\n  \"mcpServers\": {}\n}\n");
}

TEST_F(Apps, Refusals) {
  EXPECT_EQ(call("mcp_connect", {{"id", "notepad"}}).error(), CoreError::invalid("Unknown AI app."));
  EXPECT_EQ(call("mcp_connect", Json::object()).error(), CoreError::bad_request());
  EXPECT_EQ(call("mcp_disconnect", {{"id", 7}}).error(), CoreError::bad_request());

  testing::write_file(services().host.home_dir / ".claude.json", "{\"mcpServers\": {},}");
  EXPECT_EQ(call("mcp_connect", {{"id", "claude-code"}}).error(),
            CoreError::invalid("We couldn't safely read Claude Code's settings, so we left them alone. "
                               "Use Copy setup instead."));
  EXPECT_EQ(on(), "(none)");  // a refused connection turns nothing on
  auto status = call("mcp_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["apps"][0]["link"], "unreadable");
}

}  // namespace
}  // namespace velmio
