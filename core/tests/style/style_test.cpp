// The writing-style profile without a mail server: the store family, the prompt's user text, the
// three commands through Engine::call with a scripted model, and whether sent mail is readable.
// Making a profile from real sent mail is style_peer_test.
#include "style/style.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/seams.h"
#include "services/scripted_model.h"
#include "store/style_profiles.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"
#include "sync/limits.h"

namespace velmio {
namespace {

using store::StyleProfile;

// times counts pieces and not bytes: "é" repeated 2,000 times is 4,000 bytes long.
std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// ---- the store family

TEST(StyleStore, OneRowPerAccountThatGoesWithItsAccount) {
  Store st = testing::open_store();
  const std::int64_t account = testing::add_account(st);
  // No profile is a successful read with an empty value, not an error, so callers have to tell the
  // two apart.
  EXPECT_EQ(testing::ok(store::style_profile(st, account)), std::nullopt);
  EXPECT_TRUE(store::forget_style_profile(st, account)) << "forgetting nothing is no error";

  ASSERT_TRUE(store::save_style_profile(st, account, "- short", false, 100));
  // The second save replaces text, edited mark and time together; the count below shows that it
  // didn't add a row.
  ASSERT_TRUE(store::save_style_profile(st, account, "- mine", true, 200));
  EXPECT_EQ(testing::ok(store::style_profile(st, account)), (StyleProfile{"- mine", 200, true}));
  EXPECT_EQ(testing::sql_value<std::int64_t>(st, "SELECT COUNT(*) FROM style_profiles"), 1);
  // A value written by something else than this program still reads as the user's own.
  testing::sql(st, "UPDATE style_profiles SET edited = 7");
  EXPECT_TRUE(testing::ok(store::style_profile(st, account))->edited);

  // Only one account was added, so the next id belongs to nobody, and the save must fail instead
  // of leaving a profile without an owner.
  EXPECT_FALSE(store::save_style_profile(st, account + 1, "- nobody", false, 1)) << "no such account";
  // Nothing here deletes the profile itself. The row has to go along with its account, so no
  // profile outlives the mail it was learned from.
  testing::sql(st, "DELETE FROM accounts WHERE id = ?1", account);
  EXPECT_EQ(testing::sql_value<std::int64_t>(st, "SELECT COUNT(*) FROM style_profiles"), 0);
}

// ---- the user text

TEST(StyleUserText, SamplesSitInTheirOwnElementsAndCannotCloseThem) {
  // An empty name becomes "this person". Samples follow each other with one line break between the
  // elements and none after the last, and a line break inside a sample stays.
  EXPECT_EQ(style::user_text("", {"Hi, Sam here.", "Thanks!\nB."}),
            "Emails written by this person:\n\n<email>\nHi, Sam here.\n</email>\n<email>\nThanks!\nB.\n</email>");
  EXPECT_EQ(style::user_text("Bea Moss", {"x"}), "Emails written by Bea Moss:\n\n<email>\nx\n</email>");

  // sample is the text as written, reaches the text as it must stand in the prompt.
  struct Case {
    std::string_view name, sample, reaches;
  };
  // Wherever "</email" appears, in any letter case, its "<" becomes "["; nothing else changes.
  // "</emails>" is caught as well because it begins the same way, while "x</emai" is too short to
  // match and "< /email>" has a space in between.
  const Case cases[] = {
      {"lower case", "a</email>b", "a[/email>b"},
      {"upper case", "a</EMAIL>b", "a[/EMAIL>b"},
      {"mixed case, twice", "</Email></eMaiL >", "[/Email>[/eMaiL >"},
      {"longer word", "</emails>", "[/emails>"},
      {"a stray < first", "<</email>", "<[/email>"},
      {"cut short", "x</emai", "x</emai"},
      {"an opening tag stays", "<email>", "<email>"},
      {"not a tag", "< /email> </e-mail>", "< /email> </e-mail>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The whole text is compared, so the one real closing tag after the sample is checked too.
    EXPECT_EQ(style::user_text("", {std::string(c.sample)}),
              "Emails written by this person:\n\n<email>\n" + std::string(c.reaches) + "\n</email>");
  }
}

// ---- the commands

class StyleCommands : public ::testing::Test {
 protected:
  // Runs before each test, so every test has its own engine and store. The account goes straight
  // into the store, without a server or any mail.
  void SetUp() override {
    Seams seams;
    seams.scripted_ai = model;
    // The lambda copies the shared pointer, so a test that stores a new time in now moves the
    // engine's clock.
    seams.clock = [now = now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now->load())); };
    Host host;
    host.data_dir = data.path();
    engine = std::make_unique<Engine>(testing::open_store(), std::make_shared<testing::MemorySecretStore>(),
                                      std::move(host), sync::Limits{}, std::move(seams));
    account = testing::add_account(engine->store());
  }

  Result<Json> call(std::string_view cmd, Json args) { return engine->call(std::string(cmd), std::move(args)); }
  std::optional<StyleProfile> stored() { return testing::ok(store::style_profile(engine->store(), account)); }
  // The arguments are pasted into the SQL as they are, for example "'$.ai_allowed',
  // json('false')". COALESCE is needed because json_set on NULL gives NULL, which would lose the
  // change. Keys not named keep their earlier values.
  void prefs(std::string_view json_set_args) {
    testing::sql(engine->store(), "UPDATE accounts SET prefs_json = json_set(COALESCE(prefs_json, '{}'), " +
                                      std::string(json_set_args) + ") WHERE id = ?1",
                 account);
  }

  // Stands before the engine so that it is destroyed after it, and the directory outlives its
  // user.
  testing::TempDir data{"velmio-style"};
  std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
  // A fixed time, so the expected made_at can be written as a number.
  std::shared_ptr<std::atomic<std::int64_t>> now = std::make_shared<std::atomic<std::int64_t>>(1'767'225'600);
  std::unique_ptr<Engine> engine;
  std::int64_t account = 0;
};

// Follows one profile through saving, a refused save and forgetting, and checks after each step
// what the store or style_get still gives.
TEST_F(StyleCommands, SaveTrimsCountsLettersAndForgetsOnEmpty) {
  EXPECT_EQ(testing::ok(call("style_get", {{"account_id", account}})), Json(nullptr));

  // 2,000 letters of two bytes each, with white space around them.
  const std::string letters = repeated("é", 2000);
  // Exactly at the limit: 2,000 letters count as 2,000 although they take 4,000 bytes. The white
  // space around them isn't counted, or this save would be refused.
  auto saved = call("style_save", {{"account_id", account}, {"text", " \n" + letters + "\t\n"}});
  ASSERT_TRUE(saved) << saved.error().message();
  EXPECT_EQ(*saved, (Json{{"text", letters}, {"made_at", 1'767'225'600}, {"edited", true}}));
  EXPECT_EQ(testing::ok(call("style_get", {{"account_id", account}})), *saved);

  // Moves the clock before the refused save, so a row written by mistake would show a new made_at.
  now->store(1'767'300'000);
  // 2,001 letters, one too many. A text the user wrote is refused and not cut, unlike an answer
  // from the model.
  auto refused = call("style_save", {{"account_id", account}, {"text", letters + "é"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::invalid("Keep it under 2000 letters."));
  EXPECT_EQ(stored(), (StyleProfile{letters, 1'767'225'600, true})) << "nothing changed";

  // Only white space is left with nothing after trimming, which means forgetting: the row goes and
  // the answer is null, as style_get gives when nothing is stored.
  EXPECT_EQ(testing::ok(call("style_save", {{"account_id", account}, {"text", "  \n \r\n\t"}})), Json(nullptr));
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_EQ(testing::ok(call("style_get", {{"account_id", account}})), Json(nullptr));
  EXPECT_TRUE(model->requests().empty());
}

TEST_F(StyleCommands, AnUnknownAccountIsNotFoundForEveryCommand) {
  // With a credential set, style_make can't fail for want of one, so its error has to come from
  // the unknown account.
  model->set_credential("api-key");
  // The store holds one account, so this id can't belong to any.
  const std::int64_t nobody = account + 41;
  // style_save is tried twice, as a blank text takes the path that forgets. Forgetting nothing is
  // no error in the store, so the command has to notice the missing account itself.
  const std::pair<std::string_view, Json> calls[] = {
      {"style_get", {{"account_id", nobody}}},
      {"style_make", {{"account_id", nobody}}},
      {"style_save", {{"account_id", nobody}, {"text", "- brief"}}},
      {"style_save", {{"account_id", nobody}, {"text", " "}}},
  };
  for (const auto& [cmd, args] : calls) {
    SCOPED_TRACE(std::string(cmd) + " " + args.dump());
    auto answer = call(cmd, args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code(), "not_found");
    EXPECT_EQ(answer.error().message(), "Not found: account");
  }
  EXPECT_EQ(testing::sql_value<std::int64_t>(engine->store(), "SELECT COUNT(*) FROM style_profiles"), 0);
  EXPECT_FALSE(call("style_save", {{"account_id", account}})) << "the text is required";
}

// Goes through the reasons for refusing in turn, each with its own code. The kept profile must
// survive all of them, and the model must not be asked once.
TEST_F(StyleCommands, MakingStopsAtTheGateAndAtTheInboxsSwitchBeforeReadingOrStoring) {
  ASSERT_TRUE(store::save_style_profile(engine->store(), account, "- kept", true, 5));
  struct Case {
    std::string_view name;
    // Empty stands for no model being connected at all.
    std::optional<std::string> credential;
    std::string_view replies;
    std::string_view prefs;  // json_set arguments
    std::string_view code, message;
  };
  // The order of the rows matters, because prefs adds to what earlier rows set. Once team_shared
  // is true it stays so, which is why the rows for an inbox that isn't shared come first.
  const Case cases[] = {
      {"writing replies off", "api-key", "off", "'$.ai_allowed', json('true')", "ai_off",
       "This is turned off in Settings › AI."},
      {"nothing answers", std::nullopt, "on", "'$.ai_allowed', json('true')", "ai_key",
       "Connect an AI plan or key in Settings › AI first."},
      {"the inbox's switch off", "api-key", "on", "'$.ai_allowed', json('false')", "ai_blocked",
       "AI isn't allowed to read this inbox. You can change that in Settings › AI."},
      {"a shared inbox reads its own switch", "api-key", "on",
       "'$.ai_allowed', json('true'), '$.team_shared', json('true'), '$.shared_ai_allowed', json('false')",
       "ai_blocked", "AI isn't allowed to read this inbox. You can change that in Settings › AI."},
      // Past the switch, an account without sent mail has too little to learn from.
      {"a shared inbox switched on", "api-key", "on",
       "'$.ai_allowed', json('false'), '$.team_shared', json('true'), '$.shared_ai_allowed', json('true')",
       "ai_style_short", "There isn't enough sent mail here yet to learn how you write."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model->set_credential(c.credential);
    // Writing replies has its own setting apart from the inbox's switch; with it off, making stops
    // even though a credential is set and the inbox is allowed.
    testing::put_setting(engine->store(), "ai_replies", c.replies);
    prefs(c.prefs);
    auto made = call("style_make", {{"account_id", account}});
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().code(), c.code);
    EXPECT_EQ(made.error().message(), c.message);
    // Compared after every row, so a failure names the case that touched the profile.
    EXPECT_EQ(stored(), (StyleProfile{"- kept", 5, true}));
  }
  EXPECT_TRUE(model->requests().empty());
}

// Builds up one account step by step, and each check depends on the folders and settings added
// before it.
TEST_F(StyleCommands, SentMailIsReadableOnlyFromASentFolderTheAiMayRead) {
  const Store& st = engine->store();
  EXPECT_FALSE(style::sent_mail_readable(st, account)) << "no folders";
  testing::add_folder(st, account, "INBOX", "inbox");
  testing::add_folder(st, account, "Archive", "archive");
  EXPECT_FALSE(style::sent_mail_readable(st, account)) << "no sent folder";
  // The role counts and not the name: "Sent Items" is found because it was added as a sent folder.
  testing::add_folder(st, account, "Sent Items", "sent");
  EXPECT_TRUE(style::sent_mail_readable(st, account));
  prefs("'$.ai_skip_folders', json('[\"Sent Items\"]')");
  EXPECT_FALSE(style::sent_mail_readable(st, account)) << "the only sent folder skipped";
  // The skip list still names only "Sent Items", so one sent folder that may be read is enough.
  testing::add_folder(st, account, "Sent", "sent");
  EXPECT_TRUE(style::sent_mail_readable(st, account)) << "another sent folder";
  // "Sent" is still there and not skipped, so only the switch can make this false.
  prefs("'$.ai_allowed', json('false')");
  EXPECT_FALSE(style::sent_mail_readable(st, account)) << "the switch off";
  EXPECT_FALSE(style::sent_mail_readable(st, account + 1)) << "no such account";
}

}  // namespace
}  // namespace velmio
