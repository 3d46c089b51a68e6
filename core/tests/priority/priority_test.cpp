// The user's "needs you" choices through Engine::call over an in-memory store: a group for a
// sender re-decides that sender's recent mail, a group for a conversation holds it out of the
// needs-you count until newer mail needs the user, and their records' refusals.
#include <gtest/gtest.h>

#include <memory>

#include "engine/engine.h"
#include "services/host.h"
#include "store/settings.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::add_folder;
using testing::add_message;
using testing::sql;
using testing::sql_value;

constexpr std::int64_t kDay = 86'400;

class PriorityCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    me = testing::add_account(*store, "me@example.com");
    inbox = add_folder(*store, me, "INBOX", "inbox");
    engine = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>());
  }
  void TearDown() override { testing::expect_invariants(store()); }

  const Store& store() const { return engine->store(); }
  Result<Json> call(std::string_view name, Json args) { return engine->call(name, std::move(args)); }
  std::string refusal(std::string_view name, Json args) {
    auto r = call(name, std::move(args));
    return r ? "accepted" : r.error().message();
  }
  // A question from `from` sent to the user, already decided "good_to_know" by an earlier run,
  // with a spam verdict; `age` seconds before the real clock.
  std::int64_t decided(std::uint32_t uid, std::string from, std::int64_t age, std::string thread = "") {
    testing::MessageRow m;
    m.folder_id = inbox;
    m.uid = uid;
    m.thread_id = thread.empty() ? "t" + std::to_string(uid) : thread;
    m.from_addr = std::move(from);
    m.subject = "Slides?";
    m.date = store::now_seconds() - age;
    const std::int64_t id = add_message(store(), m);
    sql(store(), "UPDATE messages SET to_json = '[{\"name\":\"\",\"address\":\"me@example.com\"}]', "
                 "category = 'general', priority = 'good_to_know', priority_done = 1 WHERE id = ?1", id);
    sql(store(), "INSERT INTO verdicts (message_key, score, risk, reasons_json) SELECT message_key, 0, 0, '[]' "
                 "FROM messages WHERE id = ?1", id);
    return id;
  }
  std::string group_of(std::int64_t id) {
    return sql_value<std::string>(store(), "SELECT COALESCE(priority, '-') || '|' || COALESCE(priority_why, '-') "
                                           "FROM messages WHERE id = ?1", id);
  }
  std::int64_t needs_you() {
    auto counts = call("tab_counts", Json::object());
    EXPECT_TRUE(counts) << counts.error().message();
    return counts ? counts->at("needs_you").get<std::int64_t>() : -1;
  }

  std::unique_ptr<Engine> engine;
  std::int64_t me = 0;
  std::int64_t inbox = 0;
};

TEST_F(PriorityCommandTest, ASendersGroupReDecidesTheirLastSixtyDaysAndAnEmptyGroupGivesTheRulesBack) {
  const std::int64_t recent = decided(1, "sam@stranger.example", kDay);
  const std::int64_t old = decided(2, "sam@stranger.example", 61 * kDay);
  const std::int64_t other = decided(3, "ann@example.org", kDay);

  auto answer = call("sender_priority", Json{{"address", " SAM@Stranger.example "}, {"group", "rest"}});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, (Json{{"ok", true}}));
  EXPECT_EQ(testing::get_setting(store(), "priority:sam@stranger.example"), "rest");
  EXPECT_EQ(group_of(recent), "rest|You chose this for this sender");
  EXPECT_EQ(group_of(old), "good_to_know|-") << "older than 60 days stays";
  EXPECT_EQ(group_of(other), "good_to_know|-");

  ASSERT_TRUE(call("sender_priority", Json{{"address", "sam@stranger.example"}, {"group", ""}}));
  EXPECT_EQ(testing::get_setting(store(), "priority:sam@stranger.example"), std::nullopt);
  EXPECT_EQ(group_of(recent), "needs_you|Asks you something") << "the rules again: a stranger's question to me";

  EXPECT_EQ(refusal("sender_priority", Json{{"address", "sam@stranger.example"}, {"group", "none"}}), "Bad request.");
  EXPECT_EQ(refusal("sender_priority", Json{{"address", "sam@stranger.example"}, {"group", nullptr}}), "Bad request.");
  EXPECT_EQ(refusal("sender_priority", Json{{"address", "sam@stranger.example"}}), "Bad request.");
  EXPECT_EQ(group_of(recent), "needs_you|Asks you something") << "a refusal changes nothing";
}

TEST_F(PriorityCommandTest, ASenderWithNonAsciiCapitalsIsReDecided) {
  // SQLite lower-cases A to Z only; the stored "\u00c9" must still meet the address lower-cased in full.
  const std::int64_t id = decided(1, "\u00c9lodie@Example.org", kDay);
  ASSERT_TRUE(call("sender_priority", Json{{"address", "\u00c9LODIE@example.org"}, {"group", "needs_you"}}));
  EXPECT_EQ(testing::get_setting(store(), "priority:\u00e9lodie@example.org"), "needs_you");
  EXPECT_EQ(group_of(id), "needs_you|You chose this for this sender");
}

TEST_F(PriorityCommandTest, AConversationsGoodToKnowHoldsUntilNewerNeedsYouMail) {
  const std::int64_t first = decided(1, "sam@stranger.example", 2 * kDay, "t");
  sql(store(), "UPDATE messages SET priority = 'needs_you' WHERE id = ?1", first);
  sql(store(), "INSERT INTO thread_marks (account_id, thread_id, returned_at) VALUES (?1, 't', 1)", me);
  EXPECT_EQ(needs_you(), 1);

  auto answer = call("thread_priority", Json{{"account_id", me}, {"thread_id", "t"}, {"group", "good_to_know"}});
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, (Json{{"ok", true}}));
  EXPECT_EQ(needs_you(), 0);
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT returned_at IS NULL FROM thread_marks WHERE thread_id = 't'"), 1);

  const std::int64_t newer = decided(2, "sam@stranger.example", kDay, "t");
  sql(store(), "UPDATE messages SET priority = 'needs_you' WHERE id = ?1", newer);
  EXPECT_EQ(needs_you(), 1) << "newer than the choice";

  EXPECT_EQ(refusal("thread_priority", Json::array({me, "t"})), "Bad request.") << "the group element is needed";
  EXPECT_EQ(refusal("thread_priority", Json{{"account_id", me}, {"thread_id", "t"}, {"group", "rest"}}),
            "Bad request.");
  ASSERT_TRUE(call("thread_priority", Json::array({me, "t", nullptr})));
  EXPECT_EQ(sql_value<std::int64_t>(store(), "SELECT priority IS NULL FROM thread_marks WHERE thread_id = 't'"), 1);
  ASSERT_TRUE(call("thread_priority", Json{{"account_id", me}, {"thread_id", "msg:" + std::to_string(newer)},
                                           {"group", "needs_you"}}));
  EXPECT_EQ(sql_value<std::string>(store(), "SELECT priority FROM thread_marks WHERE thread_id = 't'"), "needs_you")
      << "a message key stands for its conversation";
}

TEST_F(PriorityCommandTest, TheBriefCountsInboxesShownInAllInboxAndConversationsWaitingForAnAnswer) {
  auto empty = call("brief", Json::object());
  ASSERT_TRUE(empty) << empty.error().message();
  EXPECT_EQ(empty->dump(), R"({"deadlines":0,"maybe_real":0,"needs_you":0,"no_reply":0,"sorted":0})");

  // Needs you: read mail counts too; an inbox kept out of All Inbox adds nothing.
  const std::int64_t asked = decided(1, "sam@stranger.example", 5 * kDay, "asked");
  sql(store(), "UPDATE messages SET priority = 'needs_you', seen = 1 WHERE id = ?1", asked);
  const std::int64_t apart = testing::add_account(store(), "apart@example.com");
  sql(store(), "UPDATE accounts SET prefs_json = '{\"in_all_inbox\":false}' WHERE id = ?1", apart);
  testing::MessageRow m;
  m.folder_id = add_folder(store(), apart, "INBOX", "inbox");
  m.thread_id = "apart";
  m.date = store::now_seconds() - 5 * kDay;
  sql(store(), "UPDATE messages SET priority = 'needs_you' WHERE id = ?1", add_message(store(), m));
  auto own_tab = call("tab_counts", Json{{"folder_id", m.folder_id}});
  ASSERT_TRUE(own_tab) << own_tab.error().message();
  ASSERT_EQ(own_tab->at("needs_you"), 1) << "the inbox's own tab counts its conversation";

  // No reply: the user wrote last 10 days ago and nobody answered; 2 days ago is not yet waiting.
  const std::int64_t sent = add_folder(store(), me, "Sent", "sent");
  for (const auto& [thread, age] : {std::pair{"ten", 10 * kDay}, std::pair{"two", 2 * kDay}}) {
    testing::MessageRow out;
    out.folder_id = sent;
    out.uid = static_cast<std::uint32_t>(age / kDay);
    out.thread_id = thread;
    out.from_addr = "me@example.com";
    out.date = store::now_seconds() - age;
    add_message(store(), out);
  }
  auto brief = call("brief", Json::object());
  ASSERT_TRUE(brief) << brief.error().message();
  EXPECT_EQ(*brief, (Json{{"deadlines", 0}, {"maybe_real", 0}, {"needs_you", 1}, {"no_reply", 1}, {"sorted", 0}}));
  auto later = call("list_later", Json{{"kind", "no_reply"}});
  ASSERT_TRUE(later);
  ASSERT_EQ(later->size(), 1u);
  EXPECT_EQ(later->at(0)["thread_id"], "ten");
}

}  // namespace
}  // namespace velmio
