// Summaries, explanations and translation through Engine::call, with a scripted model recording
// what each request sent (credential, model, system text, user text, schema) and an in-memory
// store. Every body a case needs is stored, and the account's server is a closed port on
// loopback: a case that fetched a body it should not would fail with the network's error instead
// of its own.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ai/errors.h"
#include "assist/summaries.h"
#include "assist/translation.h"
#include "assist/writing.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "model/derived.h"
#include "services/host.h"
#include "services/scripted_model.h"
#include "store/bodies.h"
#include "support/golden.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "support/texts.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using Json = nlohmann::json;

// The shape of a translation's answer, {"text": ...}, built once so that a case can compare the
// whole Json and notice an extra or missing key.
Json text_of(std::string text) { return Json{{"text", std::move(text)}}; }
using testing::MessageRow;
using testing::repeat;
using testing::sql;
using testing::sql_value;

// These texts are compared word for word through error(), so a change to the wording a command
// returns has to be made here as well.
const std::string kFailed = "The AI couldn't work that one out.";
const std::string kOff = "This is turned off in Settings › AI.";
const std::string kEncrypted = "This email is encrypted, so it isn't sent to AI.";
const std::string kSkipped = "AI isn't allowed to read this. You can change that in Settings › AI.";
const std::string kOwnOff = "AI is off for this inbox. You can turn it on in Settings › AI › What AI may read.";
// Chosen over kOwnOff when the account's prefs have team_shared set and shared_ai_allowed false;
// the cases for the two inboxes differ in nothing but this text.
const std::string kTeamOff =
    "AI is off for this inbox, which your team shares. You can turn it on in Settings › AI › What AI may read.";

// An array nested `depth` levels deep around a number.
std::string nested(std::size_t depth) { return repeat("[", depth) + "1" + repeat("]", depth); }

// GoogleTest builds a new fixture object for every test, so the engine, the scripted model and the
// uid counter start afresh and no case depends on another. A test fills the store through add(),
// body() and prefs(), queues what the model will say with answers(), runs a command with call(),
// then looks at what was stored with rows() and at what was sent with model->requests().
class Writing : public ::testing::Test {
 protected:
  // The engine comes first because store() reaches through it; the account and folder helpers
  // below would otherwise dereference a null pointer.
  void SetUp() override {
    engine = std::make_unique<Engine>(testing::open_store(), std::make_shared<testing::MemorySecretStore>(), Host{},
                                      sync::Limits{}, Seams{.scripted_ai = model});
    account = testing::add_account(store(), "me@example.com", "127.0.0.1");
    inbox = testing::add_folder(store(), account, "INBOX", "inbox");
  }

  const Store& store() const { return engine->store(); }

  // A message of the account's conversation `thread` on day `day`, its text body stored unless
  // `text` is none.
  std::int64_t add(std::string thread, std::int64_t day, std::optional<std::string> text = "Lunch on Friday?",
                   std::int64_t folder = 0, bool encrypted = false) {
    // The day sets the date that decides whether a stored summary is stale, so it matters more
    // than the order of insertion. Folder 0 stands for the inbox. The encrypted flag is kept in
    // the body, so it has no effect when the text is none.
    MessageRow row;
    row.folder_id = folder == 0 ? inbox : folder;
    row.uid = ++uid;
    row.thread_id = std::move(thread);
    row.rfc_id = "<m" + std::to_string(uid) + "@example.com>";
    row.date = testing::kT0 + day * testing::kDay;
    const std::int64_t id = testing::add_message(store(), row);
    if (text) body(id, Body{*text, std::nullopt, {}, encrypted ? std::optional(PgpInfo{.encrypted = true}) : std::nullopt});
    return id;
  }
  // ASSERT_TRUE leaves this helper alone, not the test that called it: a failed save is recorded
  // as a failure, but the calling case runs on.
  void body(std::int64_t id, const Body& b) { ASSERT_TRUE(store::save_body(store(), id, b, BodyDerived{})); }
  // Replaces the whole prefs object instead of merging into it, so a setting from an earlier call
  // is gone unless it is passed again.
  void prefs(const Json& p) { sql(store(), "UPDATE accounts SET prefs_json = ?1 WHERE id = ?2", p.dump(), account); }

  // The next answers of the model, in order.
  void answers(std::vector<std::string> texts) {
    std::vector<ScriptedModel::Answer> script;
    for (auto& t : texts) script.push_back(ScriptedModel::Answer{.text = std::move(t)});
    model->script(std::move(script));
  }
  // A discarded Json stands for an argument that is not there at all, which differs from a null
  // one: nullptr is passed on as "language": null. Both forms are tested.
  Json args(std::string thread, Json language = "German", bool saved_only = false) {
    Json a{{"account_id", account}, {"thread_id", std::move(thread)}, {"saved_only", saved_only}};
    if (!language.is_discarded()) a["language"] = std::move(language);
    return a;
  }
  // The command's answer, or its error as {"code", "message"}.
  Json call(std::string_view command, Json a) {
    // Folds success and failure into one Json value, so a single EXPECT_EQ can check either and
    // prints the real error when a command fails unexpectedly. A command that answers null
    // compares equal to nullptr.
    auto answer = engine->call(command, std::move(a));
    if (!answer) return Json{{"code", answer.error().code()}, {"message", answer.error().message()}};
    return *answer;
  }
  static Json error(std::string_view code, std::string_view message) { return Json{{"code", code}, {"message", message}}; }

  // Every stored row as key -> text.
  std::map<std::string, std::string> rows() const {
    // A map makes comparisons independent of the order in which the rows come back. The checks are
    // EXPECT because GoogleTest's ASSERT macros return without a value and so don't compile in a
    // function that returns one.
    std::map<std::string, std::string> out;
    auto conn = store().db();
    auto st = conn->prepare("SELECT thread_key, text FROM ai_summaries");
    EXPECT_TRUE(st);
    auto all = st->all([](db::Row& r) { return std::pair{r.text(0), r.text(1)}; });
    EXPECT_TRUE(all);
    for (auto& [k, v] : *all) out[k] = v;
    return out;
  }
  // Account, thread, language and kind joined by colons, for instance 12:t1:German:short. The kind
  // is "short" for a summary and "explain" for an explanation. The language goes in exactly as
  // given here, spaces included.
  std::string key(std::string_view thread, std::string_view language, std::string_view kind) const {
    return std::to_string(account) + ":" + std::string(thread) + ":" + std::string(language) + ":" + std::string(kind);
  }
  // Requests add up over the whole test, so a count that stays the same across a call proves that
  // the answer came from the store or that the command stopped before asking.
  std::size_t asked() const { return model->requests().size(); }

  // Initialised here, not in SetUp, because SetUp hands it to the engine. Both sides share the one
  // object, so answers queued by a test reach the engine and the engine's requests can be read
  // back.
  std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
  std::unique_ptr<Engine> engine;
  std::int64_t account = 0, inbox = 0;
  std::uint32_t uid = 0;
};

// ---- summaries and explanations

TEST_F(Writing, TheLanguageGoesIntoThePromptAndTheKeyAsTheRuleSays) {
  add("t1", 1);
  struct Case {
    const char* name;
    Json language;  // discarded: left out of the arguments
    std::string written;
  };
  // A language that is missing, null, empty or nothing but white space, the no-break space
  // included, becomes English. Any other text is used untrimmed: " German " keeps its spaces in
  // the prompt and in the key, whereas a translation trims its language.
  const Case cases[] = {
      {"missing", Json(Json::value_t::discarded), "English"},
      {"null", nullptr, "English"},
      {"empty", "", "English"},
      {"spaces", "  ", "English"},
      {"other white space", "\t\u00A0\n", "English"},
      {"spaces around", " German ", " German "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases end up as English and so share their keys. Without this the second of them
    // would be served from the first one's rows, and the count of two new requests would fail.
    sql(store(), "DELETE FROM ai_summaries");
    answers({R"({"summary":"s"})", R"({"meaning":"m"})"});
    const std::size_t before = asked();
    EXPECT_EQ(call("ai_summarize", args("t1", c.language)), Json::parse(R"({"summary":"s"})"));
    EXPECT_EQ(call("ai_explain", args("t1", c.language)), Json::parse(R"({"meaning":"m"})"));
    const auto requests = model->requests();
    // An ASSERT, because the lines below index the requests by position and would read past the
    // end if one had not been sent.
    ASSERT_EQ(requests.size(), before + 2);
    for (std::size_t i = before; i < requests.size(); ++i) {
      EXPECT_NE(requests[i].system.find(" Write in " + c.written + ", whatever language"), std::string::npos);
    }
    EXPECT_TRUE(requests[before].smart);       // the summary: the smart model
    EXPECT_FALSE(requests[before + 1].smart);  // the explanation: the fast one
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{key("t1", c.written, "short"), R"({"summary":"s"})"},
                                                          {key("t1", c.written, "explain"), R"({"meaning":"m"})"}}));
  }
  // " German " has rows of its own: "German" is asked anew.
  answers({R"({"summary":"plain German"})"});
  EXPECT_EQ(call("ai_summarize", args("t1", "German"))["summary"], "plain German");
  // The last case left two rows for " German ", since the table is cleared at the start of a round
  // and not at its end; the new summary makes the third.
  EXPECT_EQ(rows().size(), 3u);
}

TEST_F(Writing, KindsLanguagesAndTheTwoWaysToNameAConversationKeepTheirRows) {
  const std::int64_t first = add("t1", 1);
  const std::int64_t other = add("t2", 2);
  // The answers are dealt out in the order of the calls below, so moving one call means moving its
  // answer too.
  answers({R"({"summary":"de"})", R"({"meaning":"de"})", R"({"summary":"fr"})", R"({"summary":"t2"})"});
  EXPECT_EQ(call("ai_summarize", args("t1"))["summary"], "de");
  EXPECT_EQ(call("ai_explain", args("t1"))["meaning"], "de");
  EXPECT_EQ(call("ai_summarize", args("t1", "French"))["summary"], "fr");
  // Made through a message id: kept under the conversation's own id.
  EXPECT_EQ(call("ai_summarize", args("msg:" + std::to_string(other)))["summary"], "t2");
  EXPECT_EQ(asked(), 4u);
  EXPECT_EQ(rows().count(key("t2", "German", "short")), 1u);

  // Each served again from its own row, whichever way the conversation is named.
  EXPECT_EQ(call("ai_summarize", args("msg:" + std::to_string(first), "German", true))["summary"], "de");
  EXPECT_EQ(call("ai_explain", args("t1", "German", true))["meaning"], "de");
  EXPECT_EQ(call("ai_summarize", args("t1", "French", true))["summary"], "fr");
  EXPECT_EQ(call("ai_summarize", args("t2", "German", true))["summary"], "t2");
  // The explanation of t1 exists in German and the summary of t1 in French, but neither stands in
  // for a French explanation: both language and kind must match.
  EXPECT_EQ(call("ai_explain", args("t1", "French", true)), nullptr);
  EXPECT_EQ(asked(), 4u);
  // A message of another account is not a way into this one's conversations.
  const std::int64_t stranger = testing::add_account(store(), "them@example.com");
  const std::int64_t their_inbox = testing::add_folder(store(), stranger, "INBOX", "inbox");
  // Their message carries the same thread id, t1, on purpose. A lookup that went by thread alone
  // would find this account's stored German summary and serve it to the wrong request.
  MessageRow theirs{.folder_id = their_inbox, .uid = 1, .thread_id = "t1"};
  const std::int64_t their_message = testing::add_message(store(), theirs);
  EXPECT_EQ(call("ai_summarize", args("msg:" + std::to_string(their_message), "German", true))["code"], "not_found");
}

TEST_F(Writing, ANewerMessageMakesTheRowStaleUntilAFullRequestReplacesIt) {
  add("t1", 1);
  answers({R"({"summary":"one"})", R"({"summary":"two"})"});
  EXPECT_EQ(call("ai_summarize", args("t1"))["summary"], "one");
  // The first row covers messages up to day 1. A message of day 5 is newer than that, so the row
  // no longer counts, and with saved_only the answer is null instead of a new request.
  const std::int64_t newer = add("t1", 5, "Friday is fine.");
  EXPECT_EQ(call("ai_summarize", args("t1", "German", true)), nullptr);
  EXPECT_EQ(asked(), 1u);
  EXPECT_EQ(call("ai_summarize", args("t1"))["summary"], "two");
  EXPECT_NE(model->requests()[1].user.find("Friday is fine."), std::string::npos);
  // The replacement goes under the same key, so there is still one row; its through column now
  // holds the date of the newest message read, day 5.
  EXPECT_EQ(rows(), (std::map<std::string, std::string>{{key("t1", "German", "short"), R"({"summary":"two"})"}}));
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT through FROM ai_summaries"), testing::kT0 + 5 * testing::kDay);

  // The newest message gone: the row made through its date still holds for the older ones.
  sql(store(), "DELETE FROM messages WHERE id = ?1", newer);
  // The newest message left is from day 1, which is not later than the row's day 5, so the row
  // still counts as current.
  EXPECT_EQ(call("ai_summarize", args("t1", "German", true))["summary"], "two");
  EXPECT_EQ(asked(), 2u);
}

TEST_F(Writing, AStoredTextThatDoesNotReadCountsAsNone) {
  add("t1", 1);
  for (const std::string& stored : {std::string("not json"), std::string(R"({"a":1} trailing)"), nested(65)}) {
    SCOPED_TRACE(stored.substr(0, 20));
    // Dated day 9, well after the conversation's one message of day 1, so the row can't be passed
    // over for being stale. What is left to reject it is the text: not JSON, JSON with something
    // after it, or 65 levels, one more than is read.
    sql(store(), "INSERT OR REPLACE INTO ai_summaries VALUES (?1, ?2, ?3)", key("t1", "German", "short"),
        testing::kT0 + 9 * testing::kDay, stored);
    EXPECT_EQ(call("ai_summarize", args("t1", "German", true)), nullptr);
    answers({R"({"summary":"new"})"});
    EXPECT_EQ(call("ai_summarize", args("t1"))["summary"], "new");
    EXPECT_EQ(rows()[key("t1", "German", "short")], R"({"summary":"new"})");
  }
}

TEST_F(Writing, WhateverJsonTheModelWritesIsKeptButNothingThatDoesNotRead) {
  add("t1", 1);
  struct Case {
    const char* name;
    std::string answer;
    std::optional<std::string> stored;  // none: "ai_failed", the table unchanged
  };
  // The limit is tested from both sides, 64 levels kept and 65 refused. The cases of 100,000
  // levels are there for the stack: a parser that recursed once per level with no limit could
  // exhaust it and crash instead of answering "ai_failed". The fenced object shows that the stored
  // text is the parsed value written out again, not the model's own characters.
  const Case cases[] = {
      {"an array", R"(["x"])", R"(["x"])"},
      {"a fenced object, keys sorted", "```json\n{\"b\": 1, \"a\": [true, null]}\n```", R"({"a":[true,null],"b":1})"},
      {"64 levels", nested(64), nested(64)},
      {"65 levels", nested(65), std::nullopt},
      {"100,000 levels", nested(100'000), std::nullopt},
      {"100,000 open objects", repeat("{\"a\":", 100'000), std::nullopt},
      {"text", "Sorry, I can't help with that.", std::nullopt},
      {"trailing text", R"(["x"] and more)", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A row left by the case before would be served without asking the model, and the check that a
    // failed answer stores nothing would find it.
    sql(store(), "DELETE FROM ai_summaries");
    answers({c.answer});
    const Json answer = call("ai_summarize", args("t1"));
    if (!c.stored) {
      EXPECT_EQ(answer, error("ai_failed", kFailed));
      EXPECT_TRUE(rows().empty());
      continue;
    }
    EXPECT_EQ(answer, Json::parse(*c.stored));
    EXPECT_EQ(rows(), (std::map<std::string, std::string>{{key("t1", "German", "short"), *c.stored}}));
    // What was accepted must also be readable from the store; if writing and reading had different
    // depth limits, the 64-level row would be stored and then count as none.
    EXPECT_EQ(call("ai_summarize", args("t1", "German", true)), Json::parse(*c.stored));
  }
}

TEST_F(Writing, TheSwitchOffAnswersNullQuietlyAndStillServesAStoredExplanation) {
  add("t1", 1);
  add("t2", 2);
  answers({R"({"meaning":"kept"})"});
  EXPECT_EQ(call("ai_explain", args("t1"))["meaning"], "kept");
  testing::put_setting(store(), "ai_summaries", "off");

  // With saved_only the switch gives null even for t1, whose explanation is stored. The full
  // request further down does serve that explanation, and t2, which has none, gets the error.
  EXPECT_EQ(call("ai_summarize", args("t1", "German", true)), nullptr);
  EXPECT_EQ(call("ai_explain", args("t1", "German", true)), nullptr);
  // Summaries read the switch before anything else: an unknown account is not even looked up.
  EXPECT_EQ(call("ai_summarize", Json{{"account_id", 999}, {"thread_id", "t1"}}), error("ai_off", kOff));
  EXPECT_EQ(call("ai_explain", args("t1"))["meaning"], "kept");
  EXPECT_EQ(call("ai_explain", args("t2")), error("ai_off", kOff));
  EXPECT_EQ(asked(), 1u);
}

TEST_F(Writing, EncryptedMailAndMissingAiAreRefusedButStoredAnswersStayServed) {
  add("sealed", 1, "ciphertext", 0, true);
  // Null here, not the refusal: no row exists and saved_only asks for nothing more. The full
  // request has to read the body, and there it meets the encryption.
  EXPECT_EQ(call("ai_summarize", args("sealed", "German", true)), nullptr);
  EXPECT_EQ(call("ai_explain", args("sealed", "German", true)), nullptr);
  EXPECT_EQ(call("ai_summarize", args("sealed")), error("ai_blocked", kEncrypted));

  add("t1", 1);
  answers({R"({"summary":"kept"})"});
  EXPECT_EQ(call("ai_summarize", args("t1"))["summary"], "kept");
  add("t2", 1);
  // The stored row is looked up before the credential is needed, so t1 is still answered. The
  // missing key comes to light with t2, which has no row.
  model->set_credential(std::nullopt);
  EXPECT_EQ(call("ai_summarize", args("t1"))["summary"], "kept");
  EXPECT_EQ(call("ai_summarize", args("t2")),
            error("ai_key", "Connect an AI plan or key in Settings › AI first."));
  EXPECT_EQ(asked(), 1u);

  // A conversation the AI may not read is refused with saved_only too: the reader says why.
  prefs({{"ai_allowed", false}});
  EXPECT_EQ(call("ai_summarize", args("t1", "German", true)), error("ai_blocked", kOwnOff));
}

TEST_F(Writing, AnAnswerThatCannotBeStoredFailsTheCommand) {
  add("t1", 1);
  // The trigger makes the insert fail after the model has answered. The command then reports the
  // database's error instead of returning a summary that was not kept.
  sql(store(), "CREATE TRIGGER full BEFORE INSERT ON ai_summaries BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  answers({R"({"summary":"lost"})"});
  const Json answer = call("ai_summarize", args("t1"));
  EXPECT_EQ(answer["code"], "db");
  EXPECT_NE(answer["message"].get<std::string>().find("disk full"), std::string::npos);
  sql(store(), "DROP TRIGGER full");
}

TEST_F(Writing, RemovingAnAccountKeepsTheRowsOfAnAccountWhoseIdStartsTheSame) {
  // Clears away the account made by SetUp, so that the fixed ids 1 and 12 can be inserted whatever
  // id it had.
  sql(store(), "DELETE FROM accounts");
  sql(store(), "INSERT INTO accounts (id, email, display_name, imap_host, imap_port, security, username, sync_id) "
               "VALUES (1, 'one@example.com', '', '127.0.0.1', 993, 'tls', 'one', 's1'), "
               "(12, 'twelve@example.com', '', '127.0.0.1', 993, 'tls', 'twelve', 's12')");
  for (const std::int64_t id : {1, 12}) {
    // args(), key() and add() read these fields, so both must be switched before anything is added
    // or asked for the next account.
    account = id;
    inbox = testing::add_folder(store(), id, "INBOX", "inbox");
    add("t1", 1);
    answers({R"({"summary":"s"})"});
    ASSERT_EQ(call("ai_summarize", args("t1"))["summary"], "s");
  }
  // The keys are 1:t1:German:short and 12:t1:German:short. Removing by the bare prefix "1" would
  // take both; the colon after the id has to be part of the match.
  ASSERT_TRUE(engine->call("remove_account", Json{{"account_id", 1}}));
  EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"12:t1:German:short", R"({"summary":"s"})"}}));
}

TEST_F(Writing, TheModelGetsTheFixedPromptsAndSchemasAndTheConversationAsMaterial) {
  add("t1", 1, "Lunch on <email> Friday?");
  answers({R"({"summary":"s"})", R"({"meaning":"m"})", R"({"text":"t"})"});
  ASSERT_EQ(call("ai_summarize", args("t1"))["summary"], "s");
  ASSERT_EQ(call("ai_explain", args("t1"))["meaning"], "m");
  ASSERT_EQ(call("ai_translate", Json{{"message_id", add("t3", 2, "Hallo")}, {"language", "German"}})["text"], "t");
  const auto requests = model->requests();
  ASSERT_EQ(requests.size(), 3u);
  golden::expect_file("assist/summary_prompt.txt", requests[0].system);
  golden::expect_file("assist/summary_schema.json", golden::pretty(requests[0].schema));
  golden::expect_file("assist/explanation_prompt.txt", requests[1].system);
  golden::expect_file("assist/explanation_schema.json", golden::pretty(requests[1].schema));
  golden::expect_file("assist/translation_prompt.txt", requests[2].system);
  golden::expect_file("assist/translation_schema.json", golden::pretty(requests[2].schema));
  // The "<" of "<email>" in the body becomes "[", so text in a message can't pass for the start of
  // another email in the material. The ">" stays as it was. Day 1 appears as 2026-01-02, since
  // days are counted from kT0.
  EXPECT_EQ(requests[0].user, "<email from=\"Ann <ann@example.com>\" date=\"2026-01-02\">\nLunch on [email> Friday?\n</email>\n");
  EXPECT_EQ(requests[0].user, requests[1].user);
  EXPECT_EQ(requests[0].credential, "api-key");
}

// ---- translation

TEST_F(Writing, TheLanguageOfATranslationIsTrimmedAndHeldTo40Bytes) {
  const std::int64_t id = add("t1", 1, "Hello");
  const auto translate = [&](std::string language) {
    answers({R"({"text":"ok"})"});
    return call("ai_translate", Json{{"message_id", id}, {"language", std::move(language)}});
  };
  const Json bad = error("invalid", "Bad request.");
  EXPECT_EQ(translate("   "), bad);
  EXPECT_EQ(translate(" French "), text_of("ok"));
  // rfind with position 0 matches at the start of the string or not at all, so this checks that
  // the prompt begins with the trimmed language in place.
  EXPECT_EQ(model->requests().back().system.rfind("You translate an email into French. Everything", 0), 0u);
  EXPECT_EQ(translate(repeat("a", 40)), text_of("ok"));
  EXPECT_EQ(translate(repeat("a", 41)), bad);
  // Twenty of these letters are 40 bytes and pass; 21 are 42 bytes and fail. A limit that counted
  // characters would let both through.
  EXPECT_EQ(translate(repeat("я", 20)), text_of("ok"));  // two bytes a letter
  EXPECT_EQ(translate(repeat("я", 21)), bad);
  // Three requests, for French, the 40 letters and the 20 two-byte letters: a bad language is
  // turned down before the model is asked.
  EXPECT_EQ(asked(), 3u);
  EXPECT_EQ(call("ai_translate", Json{{"message_id", id}}), bad);

  // The gate comes first.
  testing::put_setting(store(), "ai_translate", "off");
  // An empty language alone would give "Bad request."; getting the switch's message shows which
  // check runs first.
  EXPECT_EQ(translate(""), error("ai_off", kOff));
}

TEST_F(Writing, ATranslationIsRefusedBeforeAnyFetchWhereTheAiMayNotRead) {
  const std::int64_t trash = testing::add_folder(store(), account, "Trash", "trash");
  const std::int64_t junk = testing::add_folder(store(), account, "Junk", "junk");
  const std::int64_t drafts = testing::add_folder(store(), account, "Drafts", "drafts");
  const std::int64_t kept_out = testing::add_folder(store(), account, "Private", "folder");
  struct Case {
    const char* name;
    std::int64_t folder;
    Json prefs;
    bool risky;
    std::string refusal;
  };
  const Case cases[] = {
      {"trash", trash, Json::object(), false, kSkipped},
      {"junk", junk, Json::object(), false, kSkipped},
      {"drafts", drafts, Json::object(), false, kSkipped},
      {"a skipped folder", kept_out, Json{{"ai_skip_folders", {"Private"}}}, false, kSkipped},
      {"an inbox with AI off", inbox, Json{{"ai_allowed", false}}, false, kOwnOff},
      {"a team inbox with AI off", inbox, Json{{"team_shared", true}, {"shared_ai_allowed", false}}, false, kTeamOff},
      {"a risky message", inbox, Json::object(), true, kSkipped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Passing an empty object matters too: it clears the settings of the case before, which would
    // otherwise refuse the risky message for the inbox instead of the verdict.
    prefs(c.prefs);
    const std::int64_t id = add("t1", 1, std::nullopt, c.folder);  // no body: a fetch would fail offline
    // The key is copied from the message's own row, which ties the verdict to this message. Its
    // folder and prefs would let it through, so the refusal can come from nothing but the verdict.
    if (c.risky) sql(store(), "INSERT INTO verdicts SELECT message_key, 90, 2, '[]', 0 FROM messages WHERE id = ?1", id);
    EXPECT_EQ(call("ai_translate", Json{{"message_id", id}, {"language", "German"}}), error("ai_blocked", c.refusal));
  }
  // A folder that is not among the account's own fails the test too.
  prefs(Json::object());
  // This message has a body, so its refusal can't come from a failed download; what is wrong with
  // it is the move to another account's folder below.
  const std::int64_t orphan = add("t1", 1, "x");
  const std::int64_t elsewhere = testing::add_folder(store(), testing::add_account(store(), "b@example.com"), "INBOX", "inbox");
  sql(store(), "UPDATE messages SET folder_id = ?1 WHERE id = ?2", elsewhere, orphan);
  EXPECT_EQ(call("ai_translate", Json{{"message_id", orphan}, {"language", "German"}})["code"], "ai_blocked");
  EXPECT_EQ(call("ai_translate", Json{{"message_id", 9999}, {"language", "German"}})["code"], "not_found");
  EXPECT_EQ(asked(), 0u);
}

TEST_F(Writing, ATranslationSendsTheVisibleTextAsItIsCutTo12000Characters) {
  struct Case {
    const char* name;
    Body body;
    std::string sent;
  };
  const std::string long_text = repeat("ä", 20'000);
  // HTML wins over the text part even when nothing in it is visible: the result is then empty and
  // doesn't fall back to "plain". An empty text is still sent to the model. Unlike a
  // conversation's material, "<email>" goes out unchanged. The cut counts characters, not bytes:
  // 12,000 of the two-byte letters are kept, which is 24,000 bytes.
  const Case cases[] = {
      {"text only", Body{"Hello <email> Question: you", std::nullopt, {}, std::nullopt}, "Hello <email> Question: you"},
      {"neither part", Body{}, ""},
      {"HTML before the text part", Body{"plain", "<p>Seen</p><p hidden>unseen</p>", {}, std::nullopt}, "Seen"},
      {"only hidden HTML", Body{"plain", "<div style=\"display:none\">Secret</div>", {}, std::nullopt}, ""},
      {"20,000 visible characters", Body{std::nullopt, "<p>" + long_text + "</p>", {}, std::nullopt},
       repeat("ä", 12'000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Added without a body because add() can store a text part but no HTML; the next line stores
    // the case's own.
    const std::int64_t id = add("t1", 1, std::nullopt);
    body(id, c.body);
    answers({R"({"text":"x"})"});
    ASSERT_EQ(call("ai_translate", Json{{"message_id", id}, {"language", "German"}}), text_of("x"));
    EXPECT_EQ(model->requests().back().user, c.sent);
    EXPECT_TRUE(model->requests().back().smart);
  }
  const std::int64_t sealed = add("t1", 1, "ciphertext", 0, true);
  EXPECT_EQ(call("ai_translate", Json{{"message_id", sealed}, {"language", "German"}}), error("ai_blocked", kEncrypted));
}

TEST_F(Writing, ATranslationAnswerIsReadStrictly) {
  const std::int64_t id = add("t1", 1, "Hallo");
  struct Case {
    const char* name;
    std::string answer;
    std::optional<std::string> text;  // none: "ai_failed"
  };
  // The depth limit of summaries doesn't apply to a key that is passed over: 100,000 levels beside
  // "text" are accepted. A repeated "text" is refused rather than settled by the last one, which
  // is what many JSON parsers would do. White space inside the text is kept.
  const Case cases[] = {
      {"another key beside", R"({"text":"x","n":1})", "x"},
      {"an array of one string", R"(["x"])", "x"},
      {"untrimmed", R"({"text":"  x\n"})", "  x\n"},
      {"fenced", "```json\n{\"text\":\"x\"}\n```", "x"},
      {"a deep key beside", R"({"text":"x","n":)" + nested(100'000) + "}", "x"},
      {"text twice", R"({"text":"x","text":"y"})", std::nullopt},
      {"text not a string", R"({"text":5})", std::nullopt},
      {"no text", R"({"n":"x"})", std::nullopt},
      {"an array of two", R"(["x","y"])", std::nullopt},
      {"an array of a number", R"([5])", std::nullopt},
      {"trailing text", R"(["x"] and more)", std::nullopt},
      {"a second value", R"({"text":"x"}{"text":"y"})", std::nullopt},
      {"plain text", "Hello", std::nullopt},
  };
  // The same message and language are used throughout, yet every case gets the result of its own
  // answer: a translation is asked for anew and not served from an earlier one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers({c.answer});
    const Json answer = call("ai_translate", Json{{"message_id", id}, {"language", "German"}});
    EXPECT_EQ(answer, c.text ? text_of(*c.text) : error("ai_failed", kFailed));
  }
}

}  // namespace
}  // namespace velmio
