// The rule commands through Engine::call on an in-memory store with accounts and folders written
// directly: the rows they leave in the settings table (which follow the user to other devices),
// the list's reading of rows written by hand or by another device, every refusal with its code,
// and the mends that make one id one rule.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/seams.h"
#include "model/rules.h"
#include "store/accounts.h"
#include "store/settings.h"
#include "store/store.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::get_setting;
using testing::put_setting;
using testing::sql;

class RuleCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    engine_ = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>());
  }
  const Store& store() const { return engine_->store(); }
  Result<Json> call(std::string_view name, Json args) { return engine_->call(name, std::move(args)); }
  Json ok(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    EXPECT_TRUE(r) << name << ": " << r.error().message();
    return r ? *r : Json();
  }
  // The listed rules' ids, in order.
  std::vector<std::string> listed_ids() {
    std::vector<std::string> out;
    for (const Json& rule : ok("rules_list", nullptr)) out.push_back(rule.at("id").get<std::string>());
    return out;
  }
  Result<Json> save(Json rule) { return call("rule_save", Json{{"rule", std::move(rule)}}); }
  std::int64_t count_rule_rows() {
    return testing::sql_value<std::int64_t>(store(), "SELECT count(*) FROM settings WHERE key LIKE 'rule:%'");
  }

  std::unique_ptr<Engine> engine_;
};

// The answer of "rule_delete".
Json deleted() { return Json{{"deleted", true}}; }

// A rule with a condition and an action, ready to save.
Json sendable(Json then = {{"star", true}}) { return Json{{"when", {{"from", {"acme"}}}}, {"then", std::move(then)}}; }

TEST_F(RuleCommandsTest, ListingReadsRowsStrictlyAndSortsByIdAsText) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"rule:", R"({"id":"bare","when":{},"then":{}})"},
      {"rule:a", R"({"id":"2","when":{},"then":{},"extra":{"deep":[1,{"x":null}]}})"},
      {"rule:b", R"({"id":"10","sentence":"first","when":{},"then":{}})"},
      {"rule:c", R"({"id":"10","sentence":"second","when":{},"then":{}})"},
      {"rule:empty", R"({"when":{},"then":{}})"},
      {"rule:nulls", R"({"id":"n","inbox":null,"ai":null,"when":{},"then":{"move_to":null,"tab":null}})"},
      // Not listed, and left where they are:
      {"rule:no_then", R"({"id":"x1","when":{}})"},
      {"rule:enabled_1", R"({"id":"x2","enabled":1,"when":{},"then":{}})"},
      {"rule:from_text", R"({"id":"x3","when":{"from":"x"},"then":{}})"},
      {"rule:when_twice", R"({"id":"x4","when":{},"when":{},"then":{}})"},
      {"rule:words_null", R"({"id":"x5","when":{"words":null},"then":{}})"},
      {"rule:star_null", R"({"id":"x6","when":{},"then":{"star":null}})"},
      {"rule:array", R"(["x7","",true,null,null,{},{}])"},
      {"rule:when_array", R"({"id":"x8","when":[],"then":{}})"},
      {"rule:cut_off", R"({"id":"x9","when":{},"then":{})"},
      {"rule:trailing", R"({"id":"x10","when":{},"then":{}} x)"},
      // Not rule rows at all:
      {"rule", R"({"id":"y1","when":{},"then":{}})"},
      {"rules", R"({"id":"y2","when":{},"then":{}})"},
  };
  for (const auto& [key, value] : rows) put_setting(store(), key, value);

  const Json listed = ok("rules_list", nullptr);
  std::vector<std::string> ids;
  for (const Json& rule : listed) ids.push_back(rule.at("id").get<std::string>());
  // Text order of the ids (neither number nor key order); equal ids keep their key order.
  EXPECT_EQ(ids, (std::vector<std::string>{"", "10", "10", "2", "bare", "n"}));
  EXPECT_EQ(listed[1].at("sentence"), "first");
  EXPECT_EQ(listed[2].at("sentence"), "second");
  EXPECT_EQ(listed[0], Json::parse(R"({"id":"","sentence":"","enabled":true,"inbox":null,"ai":null,
      "when":{"from":[],"to":[],"subject":[],"words":[],"has_attachment":false,"not_from":[],"not_words":[]},
      "then":{"move_to":null,"spam":false,"archive":false,"trash":false,"mark_read":false,"star":false,"tab":null,
              "mute":false}})"));
  for (const auto& [key, value] : rows) EXPECT_EQ(get_setting(store(), key), value) << key << " stays untouched";
}

TEST_F(RuleCommandsTest, SavingWritesTheCompactStoredFormWithoutUnknownKeys) {
  put_setting(store(), "rule:a", R"({"id":"2","when":{"from":["acme"]},"then":{"star":true},"extra":1})");
  Json rule = ok("rules_list", nullptr).at(0);
  rule["sentence"] = "Star mail from acme";
  rule["extra"] = {{"kept", false}};
  const Json saved = ok("rule_save", Json{{"rule", rule}});
  rule.erase("extra");
  EXPECT_EQ(saved, rule);
  EXPECT_EQ(get_setting(store(), "rule:2"),
            R"({"id":"2","sentence":"Star mail from acme","enabled":true,"inbox":null,"ai":null,)"
            R"("when":{"from":["acme"],"to":[],"subject":[],"words":[],"has_attachment":false,"not_from":[],)"
            R"("not_words":[]},"then":{"move_to":null,"spam":false,"archive":false,"trash":false,"mark_read":false,)"
            R"("star":true,"tab":null,"mute":false}})");
  // The row under another key that carried id 2 is gone: one id is one rule.
  EXPECT_FALSE(get_setting(store(), "rule:a"));
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"2"}));
}

TEST_F(RuleCommandsTest, SavingChecksTheRuleFirst) {
  const std::int64_t mine = add_account(store(), "me@example.com");
  add_folder(store(), mine, "INBOX", "inbox");
  add_folder(store(), mine, "Receipts");
  add_folder(store(), mine, "Invoices");
  add_folder(store(), mine, "Clients/Alpha", "folder", "Alpha");
  add_folder(store(), mine, "\u00c9t\u00e9");
  // A team's shared inbox counts too.
  const std::int64_t team = add_account(store(), "team@example.com");
  sql(store(), "UPDATE accounts SET prefs_json = '{\"team_shared\":true}' WHERE id = ?1", team);
  ASSERT_TRUE(testing::ok(store::account(store(), team)).prefs.team_shared);
  add_folder(store(), team, "Work/Invoices", "folder", "Invoices");
  add_folder(store(), team, "Home/Invoices", "folder", "Invoices");

  const std::string ai_500(500, 'a');
  std::string ai_501_chars;
  for (int i = 0; i < 501; ++i) ai_501_chars += "\u00e9";  // 1,002 bytes
  struct Case {
    std::string_view name;
    Json rule;
    std::optional<CoreError> error;  // none: saved
  };
  const Case cases[] = {
      {"no condition", {{"when", Json::object()}, {"then", {{"star", true}}}},
       CoreError::invalid("Say which emails this is for.")},
      {"only not_from", {{"when", {{"not_from", {"acme"}}}}, {"then", {{"star", true}}}},
       CoreError::invalid("Say which emails this is for.")},
      {"only not_words", {{"when", {{"not_words", {"sale"}}}}, {"then", {{"star", true}}}},
       CoreError::invalid("Say which emails this is for.")},
      {"attachments are a condition", {{"when", {{"has_attachment", true}}}, {"then", {{"star", true}}}}, {}},
      {"no action", sendable(Json::object()), CoreError::invalid("Say what should happen to them.")},
      {"a tab in capitals", sendable({{"tab", "General"}}), CoreError::bad_request()},
      {"a tab of another word", sendable({{"tab", "social"}}), CoreError::bad_request()},
      {"a tab", sendable({{"tab", "newsletters"}}), {}},
      {"a folder by its path, any A-Z case", sendable({{"move_to", "rECEIPTS"}}), {}},
      {"a folder by its full path in a team inbox", sendable({{"move_to", "work/invoices"}}), {}},
      {"a folder by its one name", sendable({{"move_to", "alpha"}}), {}},
      {"no such folder", sendable({{"move_to", "Nowhere"}}),
       CoreError::invalid("There's no folder called \"Nowhere\". Make it first, or pick another.")},
      {"only A-Z compare without case", sendable({{"move_to", "\u00e9t\u00e9"}}),
       CoreError::invalid("There's no folder called \"\u00e9t\u00e9\". Make it first, or pick another.")},
      // One account has one Invoices, the team inbox two: the highest count decides.
      {"several folders of that name", sendable({{"move_to", "Invoices"}}),
       CoreError::invalid("More than one folder is called \"Invoices\". Use its full path, such as Work/Invoices.")},
      {"a blank AI text", {{"ai", " \n "}, {"when", Json::object()}, {"then", {{"star", true}}}},
       CoreError::invalid("Say which emails this is for.")},
      {"an AI text of 500 characters",
       {{"ai", " " + ai_500 + " "}, {"enabled", false}, {"when", Json::object()}, {"then", {{"star", true}}}}, {}},
      {"an AI text of 501 characters",
       {{"ai", ai_501_chars}, {"enabled", false}, {"when", Json::object()}, {"then", {{"star", true}}}},
       CoreError::invalid("Keep it shorter: a sentence or two is plenty.")},
      {"an AI rule still needs an action", {{"ai", "sales pitches"}, {"enabled", false}, {"when", Json::object()},
       {"then", Json::object()}}, CoreError::invalid("Say what should happen to them.")},
      {"an enabled AI rule without an AI", {{"ai", "sales pitches"}, {"when", Json::object()}, {"then", {{"star", true}}}},
       CoreError::ai("ai_key", "Connect an AI plan or key in Settings \u203a AI first.")},
      {"then missing", {{"when", {{"from", {"acme"}}}}}, CoreError::bad_request()},
      {"a text for a list", {{"when", {{"from", "acme"}}}, {"then", {{"star", true}}}}, CoreError::bad_request()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t before = count_rule_rows();
    auto r = save(c.rule);
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), *c.error);
      EXPECT_EQ(count_rule_rows(), before) << "nothing is stored";
    } else {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_EQ(count_rule_rows(), before + 1);
      EXPECT_EQ(read_rule(*get_setting(store(), "rule:" + r->at("id").get<std::string>())),
                rd::from_value<Rule>(*r));
    }
  }

  // With the feature off, the AI gate says so instead.
  put_setting(store(), "ai_rules", "off");
  auto off = save({{"ai", "sales pitches"}, {"when", Json::object()}, {"then", {{"star", true}}}});
  ASSERT_FALSE(off);
  EXPECT_EQ(off.error(), CoreError::ai("ai_off", "This is turned off in Settings \u203a AI."));
}

TEST_F(RuleCommandsTest, AJunkTargetIsStoredAsTheSpamActionWithoutAFolder) {
  const Json saved = ok("rule_save", Json{{"rule", sendable({{"move_to", " Junk "}})}});
  EXPECT_EQ(saved.at("then").at("move_to"), nullptr);
  EXPECT_EQ(saved.at("then").at("spam"), true);
  EXPECT_EQ(read_rule(*get_setting(store(), "rule:" + saved.at("id").get<std::string>())),
            rd::from_value<Rule>(saved));
}

TEST_F(RuleCommandsTest, NewIdsFollowOlderRulesAndEveryChangeIsNoted) {
  Json older = sendable();
  older["id"] = "000000000001-00000000";
  put_setting(store(), "rule:000000000001-00000000", older.dump());
  // One second for both saves.
  engine_->with_seams_for_testing({.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1'767'225'600)); }});
  ASSERT_TRUE(save(sendable({{"star", true}})));
  put_setting(store(), "settings_changed_at", "1");
  const Json second = ok("rule_save", Json{{"rule", sendable({{"archive", true}})}});
  EXPECT_NE(get_setting(store(), "settings_changed_at"), "1") << "a save is noted";

  const std::vector<std::string> ids = listed_ids();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[0], "000000000001-00000000") << "older rules list first";
  // The time in twelve digits, a dash, four random bytes in hex.
  const std::regex fresh("001767225600-[0-9a-f]{8}");
  EXPECT_TRUE(std::regex_match(ids[1], fresh)) << ids[1];
  EXPECT_TRUE(std::regex_match(ids[2], fresh)) << ids[2];
  EXPECT_NE(ids[1], ids[2]) << "two saves in one second differ by their random part";

  // Saving under a stored id replaces that rule; the "enabled" switch is such a save.
  Json off = second;
  off["enabled"] = false;
  EXPECT_EQ(ok("rule_save", Json{{"rule", off}}), off);
  EXPECT_EQ(listed_ids().size(), 3u);
  put_setting(store(), "settings_changed_at", "1");
  EXPECT_EQ(ok("rule_delete", Json{{"id", second.at("id")}}), deleted());
  EXPECT_NE(get_setting(store(), "settings_changed_at"), "1") << "a delete is noted";
  EXPECT_EQ(listed_ids().size(), 2u);
}

TEST_F(RuleCommandsTest, DeletingRemovesEveryRowThatListsUnderTheId) {
  put_setting(store(), "rule:x", R"({"id":"y","when":{},"then":{}})");
  put_setting(store(), "rule:y2", R"({"id":"y","when":{},"then":{}})");
  put_setting(store(), "rule:k", R"({"id":"other","when":{},"then":{}})");
  put_setting(store(), "rule:broken", "{");
  put_setting(store(), "rule:keep", R"({"id":"keep","when":{},"then":{}})");

  EXPECT_EQ(ok("rule_delete", Json{{"id", "y"}}), deleted());
  EXPECT_FALSE(get_setting(store(), "rule:x"));
  EXPECT_FALSE(get_setting(store(), "rule:y2"));
  // By the key too, whatever the row holds.
  EXPECT_EQ(ok("rule_delete", Json{{"id", "k"}}), deleted());
  EXPECT_EQ(ok("rule_delete", Json{{"id", "broken"}}), deleted());
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"keep"}));
  EXPECT_EQ(count_rule_rows(), 1);
  // An id without a rule is no error.
  EXPECT_EQ(ok("rule_delete", Json{{"id", "never"}}), deleted());
  EXPECT_EQ(call("rule_delete", Json{{"id", 5}}).error(), CoreError::bad_request());
}

TEST_F(RuleCommandsTest, UnderstandingReadsPlainlyAndStoresNothing) {
  auto blank = call("rule_understand", Json{{"sentence", " \t "}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error(), CoreError::invalid("Say what should happen first."));

  // A sender without an action: incomplete, and the rule is still returned.
  const Json sender = ok("rule_understand", Json{{"sentence", "  Mail from Acme "}});
  EXPECT_EQ(sender.at("used_ai"), false);
  EXPECT_EQ(sender.at("complete"), false);
  EXPECT_EQ(sender.at("rule").at("sentence"), "Mail from Acme");
  EXPECT_EQ(sender.at("rule").at("when").at("from"), Json::array({"Acme"}));

  // The actions come back tidied: a target named junk is the spam action.
  const Json junk = ok("rule_understand", Json{{"sentence", "Move invoices to junk"}});
  EXPECT_EQ(junk.at("complete"), true);
  EXPECT_EQ(junk.at("rule").at("then").at("spam"), true);
  EXPECT_EQ(junk.at("rule").at("then").at("move_to"), nullptr);
  EXPECT_EQ(junk.at("rule").at("when").at("words"), Json::array({"invoices"}));
  EXPECT_EQ(count_rule_rows(), 0);
}

}  // namespace
}  // namespace velmio
