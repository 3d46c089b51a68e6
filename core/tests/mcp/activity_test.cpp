// The agent activity log over a real store and the engine's commands: the row each kind of call
// leaves (outcome by its error's text, the detail per tool, the mail it concerned), the 90 days it
// is kept against the engine's clock, the list's limits, clearing, removing an account, and the
// note of the last tool use.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/activity.h"
#include "mcp/desk.h"
#include "store/accounts.h"

namespace velmio {
namespace {

using Json = nlohmann::json;
using testing::sql;
using testing::sql_value;

class Log : public testing::Desk {
 protected:
  void note(std::string_view tool, const Json& args, const std::optional<std::string>& error = std::nullopt,
            std::string_view app = "claude-code-cli") {
    const auto brief = mcp::brief_for_activity(store(), tool, args);
    mcp::note_agent_activity(services(), app, tool, args, brief, error);
  }
  Json rows() {
    auto listed = engine->call("agent_activity", Json::object());
    if (!listed) ADD_FAILURE() << listed.error().message();
    return listed ? *listed : Json();
  }
  Json newest() {
    const Json all = rows();
    return all.empty() ? Json() : all[0];
  }
  // Rows written straight into the table: `count` of one kind and outcome, `at` counting down.
  void stored(int count, std::string_view kind, std::string_view outcome, std::int64_t at) {
    sql(store(),
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
        "INSERT INTO agent_activity (at, app, tool, kind, outcome, detail) "
        "SELECT ?2 - i, 'Codex', 'tool', ?3, ?4, 'null' FROM n",
        count, at, kind, outcome);
  }
};

TEST_F(Log, EachLoggedCallLeavesOneRowWithItsOutcomeAccountAndMail) {
  const auto older = mail(inbox, "t1", 1, "Lunch");
  const auto newer = mail(inbox, "t1", 2, "Re: Lunch");
  sql(store(), "UPDATE messages SET from_name = '' WHERE id = ?1", newer);

  note("read_conversation", {{"account_id", me}, {"thread_id", "t1"}});
  EXPECT_EQ(newest(), Json::parse(R"({"id":1,"at":)" + std::to_string(now.load()) +
                                  R"(,"app":"Claude Code","tool":"read_conversation","kind":"reading",)"
                                  R"("outcome":"done","problem":null,"account_id":)" + std::to_string(me) +
                                  R"(,"thread_id":"t1","folder_id":)" + std::to_string(inbox) +
                                  R"(,"subject":"Re: Lunch","who":"ann@example.com","detail":null})"));

  // Refused or failed by the error's text; the text trimmed and cut to 200 characters.
  note("delete_conversation", {{"account_id", me}, {"thread_id", "t1"}},
       "This isn't allowed. The person can change that in Settings › MCP.");
  EXPECT_EQ(newest()["outcome"], "refused");
  EXPECT_EQ(newest()["problem"], "This isn't allowed. The person can change that in Settings › MCP.");
  note("recent_mail", Json(), "Letting AI apps use your email is turned off in Settings › MCP.");
  EXPECT_EQ(newest()["outcome"], "refused");
  note("recent_mail", Json(), "  \n" + std::string(150, 'x') + std::string(100, 'y') + " \n");
  EXPECT_EQ(newest()["outcome"], "failed");
  EXPECT_EQ(newest()["problem"], std::string(150, 'x') + std::string(50, 'y'));

  // No brief: a thread that no longer exists; the account still from the call when it is known.
  note("mark_read", {{"account_id", me}, {"thread_id", "gone"}, {"read", false}});
  Json row = newest();
  EXPECT_EQ(row["kind"], "organizing");
  EXPECT_EQ(row["account_id"], me);
  for (const char* key : {"thread_id", "folder_id", "subject", "who"}) EXPECT_TRUE(row[key].is_null()) << key;
  EXPECT_EQ(row["detail"], Json::parse(R"({"read":false})"));
  note("mark_read", {{"account_id", 999}, {"thread_id", "gone"}, {"read", "no"}});
  EXPECT_TRUE(newest()["account_id"].is_null());
  EXPECT_EQ(newest()["detail"], Json::parse(R"({"read":true})"));

  // Not logged at all.
  const std::size_t before = rows().size();
  note("mark_all_read", Json::object());
  note("send_status", {{"send_id", "x"}});
  note("no_such_tool", Json::object());
  EXPECT_EQ(rows().size(), before);
  (void)older;
}

TEST_F(Log, DetailObjectsPerTool) {
  const auto asked = mail(inbox, "t1", 1, "Question");
  std::string long_subject;
  for (int i = 0; i < 250; ++i) long_subject += "é";
  const std::string first_200 = long_subject.substr(0, 400);

  note("send_email", {{"account_id", me}, {"to", {"a@b.c", " d@e.f "}}, {"cc", {"g@h.i"}}, {"subject", long_subject}});
  EXPECT_EQ(newest()["detail"],
            Json({{"to", "a@b.c, d@e.f"}, {"cc", "g@h.i"}, {"subject", first_200}, {"needs_ok", true}}));
  EXPECT_EQ(newest()["kind"], "sending");
  // No "to", but a message it answers: who the reply goes to; the brief is that message.
  note("send_email", {{"account_id", me}, {"reply_to_message_id", asked}, {"cc", "not a list"}});
  EXPECT_EQ(newest()["detail"], Json({{"to", "ann@example.com"}, {"cc", ""}, {"subject", ""}, {"needs_ok", true}}));
  EXPECT_EQ(newest()["thread_id"], "t1");
  EXPECT_EQ(newest()["subject"], "Question");
  // A list that does not read counts as no one.
  note("save_draft", {{"account_id", me}, {"to", {"no address"}}, {"subject", 5}});
  EXPECT_EQ(newest()["detail"], Json({{"to", ""}, {"cc", ""}, {"subject", ""}, {"needs_ok", false}}));
  set("mcp_send_unasked", "on");
  note("send_email", {{"account_id", me}, {"to", {"a@b.c"}}});
  EXPECT_EQ(newest()["detail"]["needs_ok"], false);

  note("search_mail", {{"query", std::string(300, 'q')}});
  EXPECT_EQ(newest()["detail"], Json({{"query", std::string(200, 'q')}}));
  note("spam_or_trash", {{"folder", "spam"}});
  EXPECT_EQ(newest()["detail"], Json({{"folder", "spam"}}));
  note("move_conversation", {{"account_id", me}, {"thread_id", "t1"}, {"folder", "Projects"}});
  EXPECT_EQ(newest()["detail"], Json({{"folder", "Projects"}}));
  note("list_inboxes", Json());
  EXPECT_TRUE(newest()["detail"].is_null());
}

TEST_F(Log, BriefsAndAppNamesAsGiven) {
  const auto lone = mail(inbox, "t9", 3, "Alone");
  mail(inbox, "t9", 4, "Newer");
  const auto in_thread = mail(projects, "t1", 1, "Plans");
  const std::string lone_thread = "msg:" + std::to_string(lone);

  EXPECT_EQ(mcp::brief_for_activity(store(), "archive_conversation", {{"account_id", me}, {"thread_id", lone_thread}}),
            (store::Brief{me, "t9", inbox, "Alone", "Ann"}));  // that one message, not its newer reply
  EXPECT_EQ(mcp::brief_for_activity(store(), "read_attachment", {{"message_id", in_thread}}),
            (store::Brief{me, "t1", projects, "Plans", "Ann"}));
  for (const Json& args : {Json{{"account_id", team}, {"thread_id", "t1"}}, Json{{"account_id", "1"}, {"thread_id", "t1"}},
                           Json{{"account_id", me}, {"thread_id", 1}}, Json{{"account_id", me}}}) {
    EXPECT_FALSE(mcp::brief_for_activity(store(), "mark_read", args)) << args.dump();
  }
  EXPECT_FALSE(mcp::brief_for_activity(store(), "read_attachment", {{"message_id", 1.5}}));
  EXPECT_FALSE(mcp::brief_for_activity(store(), "list_folders", {{"account_id", me}, {"thread_id", "t1"}}));
  // "msg:" followed by something other than a whole number names no message.
  EXPECT_FALSE(mcp::brief_for_activity(store(), "mark_read", {{"account_id", me}, {"thread_id", "msg:" + std::to_string(lone) + "x"}}));

  // An AI app's own name is stored and listed as the text it is, markup and all.
  note("list_inboxes", Json(), std::nullopt, "  <img src=x onerror=alert(1)>&amp; ");
  EXPECT_EQ(newest()["app"], "<img src=x onerror=alert(1)>&amp;");
  note("list_inboxes", Json(), std::nullopt, "");
  EXPECT_EQ(newest()["app"], "An AI app");
  note("list_inboxes", Json(), std::nullopt, std::string(300, 'n'));
  EXPECT_EQ(newest()["app"], std::string(200, 'n'));
}

TEST_F(Log, KeepsNinetyDaysAndListsTheFrequentRowsUpToTwoThousand) {
  const std::int64_t t = now.load();
  stored(1, "organizing", "done", t - store::kActivityKeptSeconds - 1);
  stored(1, "organizing", "done", t - store::kActivityKeptSeconds);
  note("list_inboxes", Json());
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT COUNT(*) FROM agent_activity"), 2);
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT MIN(at) FROM agent_activity"), t - store::kActivityKeptSeconds);

  ASSERT_TRUE(engine->call("agent_activity_clear", Json::object()));
  stored(2'013, "reading", "done", t - 10);
  stored(10, "organizing", "done", t - 5'000);
  stored(2, "sending", "refused", t - 20'000);
  stored(1, "reading", "failed", t - 30'000);
  sql(store(), "UPDATE agent_activity SET detail = '{not json' WHERE at = ?1", t - 30'000);
  const Json all = rows();
  ASSERT_EQ(all.size(), 2'013u);
  EXPECT_EQ(all[0]["at"], t - 10);
  EXPECT_EQ(all[1'999]["at"], t - 10 - 1'999);  // the 13 oldest reading rows are left out
  EXPECT_EQ(all[2'000]["kind"], "organizing");
  EXPECT_EQ(all[2'009]["kind"], "organizing");
  EXPECT_EQ(all[2'010]["outcome"], "refused");
  EXPECT_TRUE(all[2'012]["detail"].is_null());

  EXPECT_EQ(testing::ok(engine->call("agent_activity_clear", Json::object())), Json::object());
  EXPECT_EQ(rows(), Json::array());
}

TEST_F(Log, RemovingAnAccountRemovesItsRows) {
  mail(inbox, "t1", 1);
  note("read_conversation", {{"account_id", me}, {"thread_id", "t1"}});
  note("list_folders", {{"account_id", team}});
  note("list_inboxes", Json());
  ASSERT_TRUE(store::delete_account(store(), me));
  const Json all = rows();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["tool"], "list_inboxes");
  EXPECT_EQ(all[1]["account_id"], team);
}

TEST_F(Log, TheLastUseIsTheTimeAndTheTool) {
  EXPECT_EQ(testing::get_setting(store(), "mcp_last_used"), std::nullopt);
  mcp::note_mcp_use(services(), "send_status");
  EXPECT_EQ(testing::get_setting(store(), "mcp_last_used"), std::to_string(now.load()) + " send_status");
  now += 5;
  mcp::note_mcp_use(services(), "");
  EXPECT_EQ(testing::get_setting(store(), "mcp_last_used"), std::to_string(now.load()) + " ");
}

}  // namespace
}  // namespace velmio
