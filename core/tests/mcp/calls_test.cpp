// Tool calls over a real store: the two gates and what they leave in the log and the last-use
// note, the exact result objects, the dispatch and a tool's own switch, the limit as read, and
// the reading tools that need no mail server (inboxes, search, newest, spam or trash, folders,
// and the attachment refusals made before any message is looked at).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "mcp/calls.h"
#include "mcp/desk.h"
#include "mcp/tool_calls.h"

namespace velmio {
namespace {

using Json = nlohmann::json;
using testing::get_setting;
using testing::sql;

const std::string kSwitchOff = "This isn't allowed. The person can change that in Settings › MCP.";
const std::string kAccessOff = "Letting AI apps use your email is turned off in Settings › MCP.";

class Calls : public testing::Desk {
 protected:
  void SetUp() override {
    Desk::SetUp();
    agent = make_agent();
  }
  Json call(const Json& params) { return tools().call(params); }
  Json call(std::string_view tool, const Json& args) { return tools().call(tool, args); }
  Json answer(std::string_view tool, const Json& args = Json::object()) { return tools().answer(tool, args); }
  std::string refusal(std::string_view tool, const Json& args = Json::object()) { return tools().refusal(tool, args); }
  testing::ToolCalls tools() { return testing::ToolCalls{*agent}; }
  std::vector<std::string> threads(const Json& list) {
    std::vector<std::string> out;
    for (const Json& item : list) out.push_back(item["thread_id"]);
    return out;
  }
  Json newest_log_row() {
    auto rows = engine->call("agent_activity", Json::object());
    return rows && !rows->empty() ? (*rows)[0] : Json();
  }

  std::unique_ptr<mcp::Agent> agent;
};

TEST_F(Calls, TheGatesComeFirstAndLeaveTheLastUseAlone) {
  set("mcp_last_used", "5 recent_mail");
  // Agent access off: every tool, list_inboxes included, refused and logged with the text.
  EXPECT_EQ(call("list_inboxes", Json()), Json::parse(R"({"content":[{"text":")" + kAccessOff +
                                                      R"(","type":"text"}],"isError":true})"));
  EXPECT_EQ(newest_log_row()["outcome"], "refused");
  EXPECT_EQ(newest_log_row()["problem"], kAccessOff);
  EXPECT_EQ(get_setting(store(), "mcp_last_used"), "5 recent_mail");

  set("mcp_on", "on");
  engine->set_locked(true);
  EXPECT_EQ(refusal("list_inboxes"), "Velmio is locked. Unlock it with your password.");
  engine->set_locked(false);
  EXPECT_EQ(newest_log_row()["problem"], "Velmio is locked. Unlock it with your password.");
  EXPECT_EQ(get_setting(store(), "mcp_last_used"), "5 recent_mail");

  EXPECT_EQ(call("list_inboxes", Json()), Json::parse(R"({"content":[{"text":"[{\"account_id\":)" + std::to_string(me) +
                                                      R"(,\"email\":\"me@example.com\"}]","type":"text"}]})"));
  EXPECT_EQ(get_setting(store(), "mcp_last_used"), std::to_string(now.load()) + " list_inboxes");
  EXPECT_EQ(newest_log_row()["app"], "Claude Code");

  // No inbox AI apps may open: exactly the empty list.
  prefs(me, {{"ai_allowed", false}});
  EXPECT_EQ(call("list_inboxes", Json()), Json::parse(R"({"content":[{"text":"[]","type":"text"}]})"));
}

TEST_F(Calls, TheDispatchByExactNameAndEachToolsOwnSwitch) {
  set("mcp_on", "on");
  EXPECT_EQ(call("List_Inboxes", Json()), Json::parse(R"({"content":[{"text":"Unknown tool.","type":"text"}],"isError":true})"));
  // A name that is no string: an unknown tool with the empty name, still past the gates.
  EXPECT_EQ(call(Json{{"name", 7}})["content"][0]["text"], "Unknown tool.");
  EXPECT_EQ(get_setting(store(), "mcp_last_used"), std::to_string(now.load()) + " ");
  // Without "arguments" every argument is missing.
  EXPECT_TRUE(call(Json{{"name", "recent_mail"}})["content"][0]["text"] == "[]");

  // Each switched-off tool is refused before its arguments are read (these would be refused
  // for their arguments otherwise).
  for (const char* tool : {"list_folders", "spam_or_trash", "read_attachment"}) {
    EXPECT_EQ(refusal(tool, Json{{"part", -1}, {"account_id", 999}}), kSwitchOff) << tool;
    EXPECT_EQ(newest_log_row()["outcome"], "refused") << tool;
  }
}

TEST_F(Calls, TheLimitAsRead) {
  set("mcp_on", "on");
  for (int i = 0; i < 60; ++i) mail(inbox, "t" + std::to_string(i), i);
  const struct {
    const char* name;
    Json limit;
    std::size_t listed;
  } cases[] = {
      {"missing", Json(), 20},  {"fractional", 10.5, 20}, {"a string", "10", 20}, {"zero", 0, 1},
      {"negative", -3, 1},      {"above 50", 51, 50},     {"in range", 7, 7},
      {"above 64 bits", Json(18'446'744'073'709'551'615u), 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = Json::object();
    if (!c.limit.is_null()) args["limit"] = c.limit;
    EXPECT_EQ(answer("recent_mail", args).size(), c.listed);
    args["query"] = "Hello";
    EXPECT_EQ(answer("search_mail", args).size(), c.listed);
  }
  EXPECT_EQ(threads(answer("recent_mail", Json{{"limit", 2}})), (std::vector<std::string>{"t59", "t58"}));
}

TEST_F(Calls, SearchNeverReachesTheBinOrSpamUnlessAllowed) {
  set("mcp_on", "on");
  mail(inbox, "kept", 1, "Invoice March");
  mail(trash, "binned", 2, "Invoice April");
  mail(junk, "spam", 3, "Invoice May");
  encrypted(mail(inbox, "sealed", 4, "Invoice June"));
  EXPECT_EQ(refusal("search_mail", Json{{"query", " \t\u3000"}}), "Say what to search for.");
  for (const char* query : {"invoice", "invoice in:trash", "invoice in:junk", "in:trash"}) {
    SCOPED_TRACE(query);
    const auto found = threads(answer("search_mail", Json{{"query", query}}));
    EXPECT_TRUE(std::find(found.begin(), found.end(), "binned") == found.end());
    EXPECT_TRUE(std::find(found.begin(), found.end(), "spam") == found.end());
    EXPECT_TRUE(std::find(found.begin(), found.end(), "sealed") == found.end());  // left out, not withheld
  }
  EXPECT_EQ(threads(answer("search_mail", Json{{"query", "invoice"}})), std::vector<std::string>{"kept"});
  set("mcp_spam_trash", "on");
  EXPECT_EQ(threads(answer("search_mail", Json{{"query", "invoice"}})),
            (std::vector<std::string>{"spam", "binned", "kept"}));
}

TEST_F(Calls, SpamOrTrashByTheExactWordAndTheFoldersToMoveTo) {
  set("mcp_on", "on");
  set("mcp_spam_trash", "on");
  set("mcp_organize", "on");
  mail(trash, "binned", 1);
  mail(junk, "spam", 1);
  const struct {
    Json folder;
    const char* listed;
  } cases[] = {{"trash", "binned"}, {"Trash", "spam"}, {"spam", "spam"}, {Json(), "spam"}, {3, "spam"}};
  for (const auto& c : cases) {
    Json args = Json::object();
    if (!c.folder.is_null()) args["folder"] = c.folder;
    EXPECT_EQ(threads(answer("spam_or_trash", args)), std::vector<std::string>{c.listed}) << c.folder;
  }

  // Never spam, sent, drafts or trash, whatever the switches; a folder the user keeps from AI
  // neither. The account's own AI switch is not consulted: the folder test alone decides.
  set("mcp_drafts_shared", "on");
  const Json offered = Json::parse(R"([{"folder":"INBOX","kind":"inbox"},{"folder":"Archive","kind":"archive"},)"
                                   R"({"folder":"Projects","kind":"folder"}])");
  const auto sorted = [](Json list) {
    std::sort(list.begin(), list.end());
    return list;
  };
  EXPECT_EQ(sorted(answer("list_folders", Json{{"account_id", me}})), sorted(offered));
  EXPECT_EQ(refusal("list_folders", Json{{"account_id", 999}}), "Not found: account");
  EXPECT_EQ(answer("list_folders", Json{{"account_id", team}}), Json::parse(R"([{"folder":"INBOX","kind":"inbox"}])"));
}

TEST_F(Calls, AnAttachmentIsNamedByAWholePartBeforeTheMessageIsLookedAt) {
  set("mcp_on", "on");
  set("mcp_attachments", "on");
  const auto kept_back = mail(skipped, "t", 1);
  const Json parts[] = {Json(), -1, 4'294'967'296u, 10.5, "1", Json::array()};
  for (const Json& part : parts) {
    Json args = Json{{"message_id", kept_back}};
    if (!part.is_null()) args["part"] = part;
    EXPECT_EQ(refusal("read_attachment", args), "Say which attachment.") << part;
  }
  // A whole part: now the message is checked.
  EXPECT_EQ(refusal("read_attachment", Json{{"message_id", kept_back}, {"part", 4'294'967'295u}}),
            "That email isn't allowed.");
  const auto sealed = mail(inbox, "sealed", 1);
  encrypted(sealed);
  EXPECT_EQ(refusal("read_attachment", Json{{"message_id", sealed}, {"part", 0}}),
            "This email is encrypted, so it isn't sent to AI.");
}

}  // namespace
}  // namespace velmio
