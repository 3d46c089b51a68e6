// The rules the AI reads and writes, over a scripted model in the engine's pipeline and an
// in-memory store: what the rule writer sends and makes of each answer, the reading of a sentence
// falling back to the plain reader, and "rule_try_ai" through Engine::call. With the real steps
// (no AI in this build) every path says so.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/errors.h"
#include "airules/airules.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "mailsync/sync.h"
#include "sync/limits.h"
#include "support/memory_secret_store.h"
#include "support/scripted_ai.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_account;
using testing::add_folder;
using testing::add_message;
using testing::AiRequest;
using testing::MessageRow;
using testing::put_setting;
using testing::ScriptedAi;
using testing::sql;

// A complete answer of the rule writer; `extra` keys are laid over it, null removes one.
std::string writer_answer(const Json& extra = Json::object()) {
  // This base answer holds all fifteen keys the writer's schema requires, so a test names just the
  // key it wants to change. The values are chosen to be told apart later: one entry each in from,
  // words and not_from, a folder to move to, and mark_read as the one flag that is true.
  Json a = {{"from", {"acme"}}, {"to", Json::array()},     {"subject", Json::array()}, {"words", {"receipt"}},
            {"has_attachment", false}, {"not_from", {"bob"}}, {"not_words", Json::array()}, {"move_to", "Receipts"},
            {"archive", false},         {"trash", false},      {"spam", false},             {"mark_read", true},
            {"star", false},            {"tab", nullptr},      {"mute", false}};
  for (const auto& [key, value] : extra.items()) {
    // The text "<remove>" is what takes a key out of the answer. A null is laid over like any
    // other value, so {"move_to", nullptr} leaves the key present with null in it, which the
    // reader has to handle differently from a missing key.
    if (value.is_string() && value == "<remove>") {
      a.erase(key);
    } else {
      a[key] = value;
    }
  }
  return a.dump();
}

// Each test gets an engine over a fresh store, with the scripted model standing in for the
// new-mail pipeline. Tests reach the rule writer in two ways: directly through
// airules::rule_from_ai with ctx(), or through call(), which runs the named command as a client of
// the engine would.
class AiRulesTest : public ::testing::Test {
 protected:
  void SetUp() override { start(model_); }
  void start(std::shared_ptr<NewMailPipeline> pipeline) {
    // The old engine is destroyed before the next one is built, and its store goes with it, so
    // accounts, mail and settings added before a restart are gone afterwards. A null pipeline
    // leaves the seam empty, and the engine then runs its real steps.
    engine_.reset();
    engine_ = std::make_unique<Engine>(testing::open_store(), std::make_shared<testing::MemorySecretStore>(), Host{},
                                       sync::Limits{}, Seams{.pipeline = std::move(pipeline)});
  }
  const Store& store() { return engine_->store(); }
  // Built anew from the current engine on each call, so a test that restarts the engine must not
  // keep an older context, nor a reference from store().
  newmail::Context ctx() { return mailsync::new_mail_context(engine_->services(), engine_->sync_state()); }
  Result<Json> call(std::string_view name, Json args) { return engine_->call(name, std::move(args)); }
  std::int64_t account(std::string_view email, const std::string& prefs = "{}") {
    const std::int64_t id = add_account(store(), email);
    // The preferences are written straight into the row as JSON text, so a test can set up any
    // combination of AI permissions without going through a command.
    sql(store(), "UPDATE accounts SET prefs_json = ?2 WHERE id = ?1", id, prefs);
    return id;
  }
  // `n` inbox messages of the account, dated one after another from `date`; their ids in order.
  std::vector<std::int64_t> inbox_mail(std::int64_t account_id, int n, std::int64_t date, const std::string& tag) {
    // The inbox is created here, so this is meant to be called once for an account. Uids start at
    // 1 and are unique within that folder.
    const std::int64_t inbox = add_folder(store(), account_id, "INBOX", "inbox", "Inbox");
    std::vector<std::int64_t> ids;
    for (int i = 0; i < n; ++i) {
      MessageRow m;
      m.folder_id = inbox;
      m.uid = static_cast<std::uint32_t>(i + 1);
      // Dates rise with the index, so the last id belongs to the newest message. With n = 30 and
      // date = 1000, "first 29" is dated 1029 and comes first when mail is read newest first.
      m.date = date + i;
      m.subject = tag + " " + std::to_string(i);
      // Odd messages have no display name, so the samples a filter shows must fall back to the
      // address for them, while even ones show "Ann".
      m.from_name = i % 2 ? "" : "Ann";
      ids.push_back(add_message(store(), m));
    }
    return ids;
  }

  std::shared_ptr<ScriptedAi> model_ = std::make_shared<ScriptedAi>();
  std::unique_ptr<Engine> engine_;
};

// Covers the folder list in the request: which accounts contribute, how equal names are merged,
// and that the sentence is sent exactly as typed.
TEST_F(AiRulesTest, TheWriterSendsTheFoldersOfAccountsTheAiMayRead) {
  model_->set_script([](const AiRequest&) { return Result<std::string>(writer_answer()); });
  ASSERT_TRUE(airules::rule_from_ai(ctx(), std::string{"api-key"}, "move receipts"));
  EXPECT_EQ(model_->requests().back().user, "Folders: \n\nSentence: move receipts") << "no accounts";

  // A folder in ai_skip_folders is still offered as a place to move mail to: "Private" appears in
  // the expected list below.
  const std::int64_t a = account("a@example.com", R"({"ai_skip_folders":["Private"]})");
  add_folder(store(), a, "INBOX", "inbox", "Inbox");
  add_folder(store(), a, "Receipts", "folder", "Receipts");
  add_folder(store(), a, "Private", "folder", "Private");
  const std::int64_t b = account("b@example.com");
  add_folder(store(), b, "Bills/Receipts", "folder", "Receipts");
  add_folder(store(), b, "receipts", "folder", "receipts");
  // The team inbox is left out even though its preferences allow shared AI, and so is the account
  // with ai_allowed false. Neither "Team" nor "Off" may show up in the request.
  add_folder(store(), account("team@example.com", R"({"team_shared":true,"shared_ai_allowed":true})"), "Team", "folder",
             "Team");
  add_folder(store(), account("off@example.com", R"({"ai_allowed":false})"), "Off", "folder", "Off");

  ASSERT_TRUE(airules::rule_from_ai(ctx(), std::string{"api-key"}, "Move receipts  "));
  const AiRequest r = model_->requests().back();
  // "Receipts" occurs in two accounts and is listed once, by its display name and not by the path
  // "Bills/Receipts". "receipts" differs in case and stays a separate entry. The order puts
  // capitals before small letters, and the two spaces after the sentence are kept.
  EXPECT_EQ(r.user, "Folders: Inbox, Private, Receipts, receipts\n\nSentence: Move receipts  ");
  EXPECT_EQ(r.system, airules::kRuleWriterPrompt);
  EXPECT_EQ(r.schema, airules::rule_writer_schema());
  // JSON arrays compare in order, so moving a key within the required list fails this check just
  // as dropping one does.
  EXPECT_EQ(r.schema.at("required"),
            Json({"from", "to", "subject", "words", "has_attachment", "move_to", "archive", "trash", "spam",
                  "not_from", "not_words", "mark_read", "star", "tab", "mute"}));
}

// Each case changes one thing in a good answer. Unknown values in optional places are tolerated
// and dropped, while a missing flag, a wrong type or anything but white space around the object
// makes the whole answer fail with one fixed message.
TEST_F(AiRulesTest, TheWriterReadsItsAnswerStrictly) {
  struct Case {
    std::string name;
    std::string answer;
    std::optional<RuleThen> then;  // none: "The AI couldn't work that one out."
    std::vector<std::string> not_from = {"bob"};
  };
  RuleThen receipts;
  receipts.move_to = "Receipts";
  receipts.mark_read = true;
  RuleThen spaced = receipts;
  // A folder name is kept with its trailing space, since it has to match a real folder exactly. A
  // name made of blanks alone counts as no move at all.
  spaced.move_to = "Receipts ";
  RuleThen unmoved = receipts;
  unmoved.move_to.reset();
  RuleThen newsletters = receipts;
  newsletters.tab = "newsletters";
  // The repeated-key case puts a second "mute":false in front of the rest by replacing the opening
  // brace. Both values are equal and valid, so it can fail just because of the repetition. A
  // missing not_from is read as an empty list, unlike a missing mute, although the schema requires
  // both.
  const std::vector<Case> cases = {
      {"as given", writer_answer(), receipts},
      {"blank move_to", writer_answer({{"move_to", "   "}}), unmoved},
      {"move_to with a space", writer_answer({{"move_to", "Receipts "}}), spaced},
      {"null move_to", writer_answer({{"move_to", nullptr}}), unmoved},
      {"tab of another case", writer_answer({{"tab", "Promotions"}}), receipts},
      {"unknown tab", writer_answer({{"tab", "updates"}}), receipts},
      {"known tab", writer_answer({{"tab", "newsletters"}}), newsletters},
      {"no not_from", writer_answer({{"not_from", "<remove>"}}), receipts, {}},
      {"an extra key", writer_answer({{"confidence", 0.9}}), receipts},
      {"white space around", "\n  " + writer_answer() + " \n", receipts},
      {"no mute", writer_answer({{"mute", "<remove>"}}), std::nullopt},
      {"a flag as a number", writer_answer({{"star", 1}}), std::nullopt},
      {"a list as text", writer_answer({{"from", "acme"}}), std::nullopt},
      {"fenced", "```json\n" + writer_answer() + "\n```", std::nullopt},
      {"prose after", writer_answer() + " Done.", std::nullopt},
      {"a repeated key", "{\"mute\":false," + writer_answer().substr(1), std::nullopt},
      {"an array", "[]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script holds the case by reference, which is sound because it is replaced at the start
    // of the next round and the request runs within this one.
    model_->set_script([&c](const AiRequest&) { return Result<std::string>(c.answer); });
    auto rule = airules::rule_from_ai(ctx(), std::string{"api-key"}, " Receipts ");
    if (!c.then) {
      ASSERT_FALSE(rule);
      EXPECT_EQ(rule.error(), ai::ai_error(ai::kFailed, "The AI couldn't work that one out."));
      continue;
    }
    ASSERT_TRUE(rule) << rule.error().message();
    EXPECT_EQ(rule->then, *c.then);
    EXPECT_EQ(rule->when.from, std::vector<std::string>{"acme"});
    EXPECT_EQ(rule->when.words, std::vector<std::string>{"receipt"});
    EXPECT_EQ(rule->when.not_from, c.not_from);
    // The rule writer stores the sentence untrimmed; trimming is done by the rule_understand
    // command, as the next test shows. The id stays empty, and inbox and ai are unset, because the
    // answer has no keys for them.
    EXPECT_EQ(rule->sentence, " Receipts ");
    EXPECT_TRUE(rule->id.empty());
    EXPECT_TRUE(rule->enabled);
    EXPECT_FALSE(rule->inbox || rule->ai);
  }
  // A failure of the request itself comes through unchanged.
  const CoreError busy = ai::ai_error(ai::kBusy, "Your AI account has reached its limit for now.");
  model_->set_script([&busy](const AiRequest&) { return Result<std::string>(fail(busy)); });
  EXPECT_EQ(airules::rule_from_ai(ctx(), std::string{"api-key"}, "x").error(), busy);
}

// The command adds three things to the bare rule writer: a decision whether to ask at all, the
// plain reader when the answer is unusable, and tidying of the actions it returns.
TEST_F(AiRulesTest, ReadingASentenceAsksTheWriterOnlyWithAnAiAndFallsBackToThePlainReader) {
  const Json sentence = {{"sentence", "  Star mail from Acme  "}};
  struct Case {
    std::string name;
    std::optional<std::string> credential;
    std::string setting;
    std::string answer;
    bool asked;
    bool used_ai;
  };
  const std::vector<Case> cases = {
      {"the writer answers", std::string{"api-key"}, "on", writer_answer({{"move_to", "junk"}}), true, true},
      {"a fenced answer", std::string{"api-key"}, "on", "```json\n" + writer_answer() + "\n```", true, false},
      {"ai_rules off", std::string{"api-key"}, "off", writer_answer(), false, false},
      {"no credential", std::nullopt, "on", writer_answer(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model and engine for each case keep the request count at zero to start with, so the
    // size checked below belongs to this case alone.
    start(model_ = std::make_shared<ScriptedAi>(c.credential));
    put_setting(store(), "ai_rules", c.setting);
    model_->set_script([&c](const AiRequest&) { return Result<std::string>(c.answer); });
    auto got = call("rule_understand", sentence);
    ASSERT_TRUE(got) << got.error().message();
    // The fenced answer is the case where asked and used_ai differ: one request is made, its
    // answer is refused, and the plain reader supplies the rule without an error reaching the
    // caller.
    EXPECT_EQ(model_->requests().size(), c.asked ? 1u : 0u);
    EXPECT_EQ(got->at("used_ai"), c.used_ai);
    const Json& rule = got->at("rule");
    EXPECT_EQ(rule.at("sentence"), "Star mail from Acme");
    if (c.used_ai) {
      EXPECT_EQ(rule.at("when").at("words"), Json({"receipt"}));
      // The answer said move_to "junk" with spam false. Tidying turns that into spam true and
      // clears move_to, so the rule carries one action instead of a folder that happens to be
      // called junk.
      EXPECT_EQ(rule.at("then").at("spam"), true) << "the actions are tidied";
      EXPECT_EQ(rule.at("then").at("move_to"), nullptr);
    } else {
      // The scripted answer has star false, so a true here can come from nowhere but the plain
      // reading of "Star mail from Acme".
      EXPECT_EQ(rule.at("then").at("star"), true) << "the plain reading";
    }
    EXPECT_EQ(got->at("complete"), true);
  }
  // A blank sentence is refused before the AI is asked.
  EXPECT_EQ(call("rule_understand", {{"sentence", "   "}}).error().message(), "Say what should happen first.");
  EXPECT_TRUE(model_->requests().empty());
}

// Each step fails one gate while later ones would fail too, which pins the order: AI words, then
// the ai_rules setting, then the credential, then the accounts the AI may read.
TEST_F(AiRulesTest, TryingAFilterGoesThroughItsGatesInOrder) {
  const Json ai_rule = {{"rule", {{"ai", "cold sales pitches"}, {"when", Json::object()}, {"then", Json::object()}}}};
  const Json blank_rule = {{"rule", {{"ai", "   "}, {"when", Json::object()}, {"then", Json::object()}}}};
  account("kept@example.com", R"({"ai_allowed":false})");

  // No AI words: refused before any setting is read, whatever the settings say.
  put_setting(store(), "ai_rules", "off");
  EXPECT_EQ(call("rule_try_ai", blank_rule).error(), CoreError::invalid("Say which emails this is for."));
  // The setting, even when no account could be read by the AI anyway.
  EXPECT_EQ(call("rule_try_ai", ai_rule).error(), ai::ai_error(ai::kOff, "This is turned off in Settings › AI."));
  put_setting(store(), "ai_rules", "on");
  model_->set_credential(std::nullopt);
  EXPECT_EQ(call("rule_try_ai", ai_rule).error(),
            ai::ai_error(ai::kKey, "Connect an AI plan or key in Settings › AI first."));
  // Every account kept from the AI: nothing looked at.
  model_->set_credential(std::string{"api-key"});
  // An empty set of accounts is a normal result with zeros, not an error, and no request is sent
  // for it.
  EXPECT_EQ(*call("rule_try_ai", ai_rule), Json({{"looked", 0}, {"count", 0}, {"samples", Json::array()}}));
  EXPECT_TRUE(model_->requests().empty());

  // With the real steps there is no AI in this build.
  start(nullptr);
  // The restarted store has no ai_rules setting, yet the complaint is about the key and not about
  // the setting being off, so an unset ai_rules lets the request pass that gate.
  EXPECT_EQ(call("rule_try_ai", ai_rule).error(),
            ai::ai_error(ai::kKey, "Connect an AI plan or key in Settings › AI first."));
  auto plain = call("rule_understand", {{"sentence", "Star mail from Acme"}});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->at("used_ai"), false);
}

// Thirty messages of the first account and twelve of the second give looked = 42. The five in the
// team inbox are not counted, since the filter may not read that account.
TEST_F(AiRulesTest, TryingAFilterCountsWhatWasLookedAtAndShowsThePicks) {
  const std::int64_t first = account("first@example.com");
  const std::vector<std::int64_t> ids = inbox_mail(first, 30, 1000, "first");
  const std::int64_t second = account("second@example.com");
  inbox_mail(second, 12, 5000, "second");
  inbox_mail(account("team@example.com", R"({"team_shared":true,"shared_ai_allowed":true})"), 5, 9000, "team");
  bool delete_newest = false;
  // Picks the first account's 1st, 3rd and 6th newest messages, and nothing of the second.
  model_->set_script([this, &ids, &delete_newest](const AiRequest& r) -> Result<std::string> {
    // The newest message of the first account is in just one chunk, so its subject line identifies
    // that request. The other chunks get an empty list of picks.
    if (r.user.find("Subject: first 29\n") == std::string::npos) return std::string(R"({"emails":[]})");
    // Deleting inside the script puts the change between the moment the mail was gathered and the
    // moment the picks are turned into samples.
    if (delete_newest) sql(store(), "DELETE FROM messages WHERE id = ?1", ids[29]);
    // Positions count from 0 within the chunk, newest first, so 0, 2 and 5 are "first 29", "first
    // 27" and "first 24". Filters count from 1, matching the "1." in the request text.
    return std::string(R"({"emails":[{"email":0,"filters":[1]},{"email":2,"filters":[1]},{"email":5,"filters":[1]}]})");
  });
  const Json rule = {{"rule", {{"ai", " cold pitches "}, {"when", Json::object()}, {"then", Json::object()}}}};
  const Json first_27 = {{"from", "ann@example.com"}, {"subject", "first 27"}};  // no display name
  const Json first_24 = {{"from", "Ann"}, {"subject", "first 24"}};

  auto got = call("rule_try_ai", rule);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, Json({{"looked", 42},
                        {"count", 3},
                        {"samples", {{{"from", "ann@example.com"}, {"subject", "first 29"}}, first_27, first_24}}}));
  // One request per chunk of an account the filter may read, each naming the filter once.
  auto requests = model_->requests();
  ASSERT_EQ(requests.size(), 3u) << "15 + 15 of the first account, 12 of the second, none of the team inbox";
  // rfind with position 0 matches at the very start or not at all, so this is a prefix check. It
  // also shows that the blanks around " cold pitches " are trimmed before sending.
  for (const AiRequest& r : requests) EXPECT_EQ(r.user.rfind("Filters:\n1. cold pitches\n\nEmails:\n", 0), 0u);

  // The newest one is deleted while the AI judges it: left out of the samples, still looked at.
  delete_newest = true;
  got = call("rule_try_ai", rule);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, Json({{"looked", 42}, {"count", 2}, {"samples", {first_27, first_24}}}));

  // A rule for one inbox tries only that account, switched off or not.
  Json one_inbox = rule;
  // A rule names its inbox by the account's sync_id, not by the local row id the other helpers
  // use.
  one_inbox["rule"]["inbox"] =
      testing::sql_value<std::string>(store(), "SELECT sync_id FROM accounts WHERE id = ?1", second);
  one_inbox["rule"]["enabled"] = false;
  EXPECT_EQ(*call("rule_try_ai", one_inbox), Json({{"looked", 12}, {"count", 0}, {"samples", Json::array()}}));
}

}  // namespace
}  // namespace velmio
