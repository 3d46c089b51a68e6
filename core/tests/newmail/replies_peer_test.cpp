// Short replies written ahead for new mail, end to end: a throw-away Dovecot (started once for the
// suite) delivers the mail, mailsync::sync_account runs the real pipeline, and the scripted model
// writes the replies. The senders' "needs you" group is the user's own choice per sender, so the
// fixed rules put each message where the case needs it. Dovecot stamps every saved message with the
// second it arrived, so a case first lets its mail arrive with the replies switched off, dates it
// in the store as it needs, and then syncs with them on.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/seams.h"
#include "mailsync/sync.h"
#include "services/host.h"
#include "services/scripted_model.h"
#include "store/sorting.h"
#include "support/dovecot_suite.h"
#include "support/memory_secret_store.h"
#include "support/model_answers.h"
#include "support/store_fixture.h"
#include "sync/limits.h"
#include "sync/sync.h"

namespace velmio {
namespace {

using testing::failed_answer;
using testing::text_answer;

using Answer = ScriptedModel::Answer;
using Replies = std::vector<std::string>;

constexpr std::int64_t kHour = 3600;

Answer replies(Replies list) { return text_answer(Json{{"replies", std::move(list)}}.dump()); }

class RepliesAhead : public testing::DovecotSuite<RepliesAhead> {
 public:
  static constexpr int kUsers = 4;

 protected:
  void SetUp() override {
    auto [name, password] = next_user();
    user = name;
    Seams seams;
    seams.scripted_ai = model;
    engine = std::make_unique<Engine>(testing::open_store(), std::make_shared<testing::MemorySecretStore>(), Host{},
                                      sync::Limits{}, std::move(seams));
    auto added = engine->call("add_account", Json{{"email", own}, {"imap_host", "127.0.0.1"},
                                                  {"imap_port", server_->account(user, false).imap_port},
                                                  {"security", "plain"}, {"username", user}, {"password", password}});
    ASSERT_TRUE(added) << added.error().message();
    account = added->at("id").get<std::int64_t>();
    // The user's own choice per sender decides the group before any other rule.
    testing::put_setting(engine->store(), "priority:alice@example.test", "needs_you");
    testing::put_setting(engine->store(), "priority:dave@example.test", "good_to_know");
  }

  // A letter from `from` written `age` seconds ago; `parent` makes it a reply in that conversation.
  void deliver(const std::string& id, const std::string& from, std::int64_t age, const std::string& text,
               const std::string& parent = "") {
    std::string head = "From: " + from + "\r\nTo: " + own + "\r\nSubject: " + (parent.empty() ? id : "Re: " + parent) +
                       "\r\nMessage-ID: <" + id + "@example.test>\r\nDate: " + testing::rfc_date(sync::now() - age) +
                       "\r\n";
    if (!parent.empty()) head += "In-Reply-To: <" + parent + "@example.test>\r\n";
    server_->add_message(user, "INBOX", head + "\r\n" + text + "\r\n");
    ages.emplace_back(id, age);
  }
  // The delivered mail synced and sorted with the replies off, then dated by its age.
  void arrive() {
    testing::put_setting(engine->store(), "ai_replies", "off");
    sync();
    for (const auto& [id, age] : ages) {
      testing::sql(engine->store(), "UPDATE messages SET date = ?2 WHERE id = ?1", id_of(id), sync::now() - age);
    }
    ages.clear();
    testing::put_setting(engine->store(), "ai_replies", "on");
  }
  void sync() {
    auto synced = mailsync::sync_account(engine->services(), engine->sync_state(), account, true);
    ASSERT_TRUE(synced) << synced.error().message();
    EXPECT_TRUE(synced->errors.empty());
  }
  std::int64_t id_of(const std::string& id) {
    return testing::sql_value<std::int64_t>(engine->store(), "SELECT id FROM messages WHERE rfc_id = ?1",
                                            id + "@example.test");
  }
  std::optional<Replies> stored(const std::string& id) { return testing::ok(store::quick_replies(engine->store(), id_of(id))); }
  // Which messages the model was asked about, by the text each one carries.
  std::vector<std::string> asked_about(std::size_t from = 0) {
    std::vector<std::string> out;
    const auto requests = model->requests();
    for (std::size_t i = from; i < requests.size(); ++i) {
      const std::string& u = requests[i].user;
      const std::size_t start = u.find("\">\n") + 3;
      out.push_back(u.substr(start, u.find('\n', start) - start));
    }
    return out;
  }

  const std::string own = "sam@example.test";
  std::string user;
  std::shared_ptr<ScriptedModel> model = std::make_shared<ScriptedModel>();
  std::unique_ptr<Engine> engine;
  std::int64_t account = 0;
  std::vector<std::pair<std::string, std::int64_t>> ages;
};

TEST_F(RepliesAhead, TheThreeNewestFirstTheRestNextTimeAndAModelFailureStoresNothing) {
  for (int i = 1; i <= 5; ++i) {
    deliver("m" + std::to_string(i), "Alice <alice@example.test>", (6 - i) * kHour,
            "Can you make it on day " + std::to_string(i) + "?");
  }
  arrive();
  model->script({replies({"Yes.", "No."}), failed_answer("ai_network", "The AI service can't be reached.")});
  sync();
  EXPECT_EQ(asked_about(), (std::vector<std::string>{"Can you make it on day 5?", "Can you make it on day 4?"}));
  EXPECT_EQ(stored("m5"), (Replies{"Yes.", "No."}));
  EXPECT_EQ(stored("m4"), std::nullopt) << "a network failure stores nothing and ends the step";
  EXPECT_EQ(stored("m3"), std::nullopt);

  model->script({replies({"Sure."}), replies({"Fine."}), replies({"Maybe."})});
  sync();
  EXPECT_EQ(asked_about(2), (std::vector<std::string>{"Can you make it on day 4?", "Can you make it on day 3?",
                                                      "Can you make it on day 2?"}));
  model->script({replies({"Later."}), replies({"Never asked."})});
  sync();
  EXPECT_EQ(asked_about(5), std::vector<std::string>{"Can you make it on day 1?"});
  for (const auto& [id, kept] : std::vector<std::pair<std::string, Replies>>{
           {"m4", {"Sure."}}, {"m3", {"Fine."}}, {"m2", {"Maybe."}}, {"m1", {"Later."}}}) {
    EXPECT_EQ(stored(id), kept) << id;
  }
  // The command serves what the pipeline wrote, without asking again.
  EXPECT_EQ(testing::ok(engine->call("ai_short_replies", Json{{"message_id", id_of("m3")}})),
            (Json{{"replies", {"Fine."}}}));
  EXPECT_EQ(model->requests().size(), 6u);
}

TEST_F(RepliesAhead, OnlyTheNewestOfAConversationRecentNotOwnAndNeedingTheUser) {
  deliver("asked", "Alice <alice@example.test>", 5 * kHour, "Shall we meet?");
  deliver("answered", "Sam <sam@example.test>", 4 * kHour, "Yes, let's.", "asked");
  deliver("own", "Sam <sam@example.test>", 3 * kHour, "A note to myself?");
  deliver("old", "Alice <alice@example.test>", 4 * 24 * kHour, "Are you there?");
  deliver("fyi", "Dave <dave@example.test>", 2 * kHour, "Can you read this?");
  deliver("fresh", "Alice <alice@example.test>", 1 * kHour, "Lunch tomorrow?");
  arrive();
  model->script({replies({"Yes, lunch works."})});
  sync();
  EXPECT_EQ(asked_about(), std::vector<std::string>{"Lunch tomorrow?"});
  for (const char* id : {"asked", "answered", "own", "old", "fyi"}) EXPECT_EQ(stored(id), std::nullopt) << id;
  sync();
  EXPECT_EQ(model->requests().size(), 1u) << "nothing else is ever picked";
}

TEST_F(RepliesAhead, ASuspiciousConversationGetsTheEmptyListAndIsNotPickedAgain) {
  deliver("risky", "Alice <alice@example.test>", kHour, "Please pay this now?");
  arrive();
  // Marked risky after it was sorted, so the step meets a conversation the AI may not read.
  testing::sql(engine->store(), "INSERT OR REPLACE INTO verdicts SELECT message_key, 90, 2, '[]', 0 FROM messages "
                                "WHERE id = ?1", id_of("risky"));
  sync();
  EXPECT_EQ(stored("risky"), Replies{});
  EXPECT_TRUE(model->requests().empty()) << "refused before any request";
  sync();
  EXPECT_TRUE(model->requests().empty());
}

TEST_F(RepliesAhead, AFailingStoreWriteLeavesOneLineAndTheSyncGoesOn) {
  deliver("blocked", "Alice <alice@example.test>", kHour, "Can you call me?");
  arrive();
  testing::sql(engine->store(), "CREATE TRIGGER no_replies BEFORE INSERT ON quick_replies "
                                "BEGIN SELECT RAISE(ABORT, 'no room for replies'); END");
  model->script({replies({"Yes."})});
  ::testing::internal::CaptureStderr();
  sync();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("quick replies ahead: "), std::string::npos) << err;
  EXPECT_EQ(stored("blocked"), std::nullopt);
}

}  // namespace
}  // namespace velmio
