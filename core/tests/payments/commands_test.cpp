// The recurring-payment commands through Engine::call with a set clock: every command answers the
// whole list, the argument records refuse what does not fit, and a change that was saved stays
// saved when working out the list afterwards fails.
#include <gtest/gtest.h>

#include <chrono>

#include "engine/engine.h"
#include "engine/seams.h"
#include "support/memory_secret_store.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

constexpr std::int64_t kNow = 1'780'000'000;

// Each test gets its own in-memory store and engine, so nothing saved by one test reaches another.
// The clock is fixed at kNow, which keeps results that depend on the date the same on every run.
class PaymentsCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = Store::open_in_memory();
    ASSERT_TRUE(store) << store.error().message();
    engine_ = std::make_unique<Engine>(std::move(*store), std::make_shared<testing::MemorySecretStore>());
    engine_->with_seams_for_testing(
        {.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); }});
  }
  // The store was moved into the engine in SetUp, so checks on saved data have to reach it through
  // the engine.
  const Store& store() const { return engine_->store(); }
  Result<Json> call(std::string_view name, std::string_view args) { return engine_->call(name, Json::parse(args)); }

  std::unique_ptr<Engine> engine_;
};

TEST_F(PaymentsCommandsTest, EveryCommandAnswersTheWholeList) {
  auto list = call("subscriptions", "{}");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, Json::parse(R"({"items":[],"hidden":[]})"));

  // The padded name and lower-case currency check the clean-up on input: " Gym " comes back as
  // "Gym" and " eur" as "EUR". The next date is 100,000 seconds after kNow, so it lies a little
  // over a day ahead.
  auto added = call("subscription_add",
                    R"({"name":" Gym ","amount":30,"currency":" eur","period":"month","next":1780100000})");
  ASSERT_TRUE(added) << added.error().to_json_text();
  ASSERT_EQ((*added)["items"].size(), 1u);
  const Json& gym = (*added)["items"][0];
  EXPECT_EQ(gym["name"], "Gym");
  EXPECT_EQ(gym["currency"], "EUR");
  EXPECT_EQ(gym["account_id"], nullptr);
  EXPECT_EQ(gym["status"], "active");
  EXPECT_EQ(gym["manual"], true);
  // Pins the number of fields in an item, so adding or dropping one fails here even if the fields
  // checked above are unchanged.
  EXPECT_EQ(gym.size(), 16u);
  const std::string key = gym["key"];

  // The key is pasted into the JSON text unescaped, which works only while keys hold no quotes or
  // backslashes. A null amount is accepted in an edit.
  auto edited = call("subscription_edit", R"({"key":")" + key + R"(","edit":{"name":"Gym+","amount":null}})");
  ASSERT_TRUE(edited);
  EXPECT_EQ((*edited)["items"][0]["name"], "Gym+");
  EXPECT_EQ((*edited)["items"][0]["edited"], true);

  auto removed = call("subscription_remove", R"({"key":")" + key + R"("})");
  ASSERT_TRUE(removed);
  EXPECT_TRUE((*removed)["items"].empty());
}

TEST_F(PaymentsCommandsTest, RefusalsAndAFailingListAfterASavedChange) {
  EXPECT_EQ(call("subscription_add", R"({"name":"","amount":30,"currency":"EUR","period":"month"})")
                .error().text(), "Add a name and a price.");
  // Each record departs from an acceptable one in a single field: an unknown period, then the
  // lowest 64-bit integer as the next date.
  for (const char* bad : {R"({"name":"a","amount":3,"currency":"EUR","period":"daily"})",
                          R"({"name":"a","amount":3,"currency":"EUR","period":"month","next":-9223372036854775808})"}) {
    EXPECT_EQ(call("subscription_add", bad).error().text(), "Bad request.") << bad;
  }
  EXPECT_EQ(call("subscription_edit", R"({"key":"k","edit":{"forget":null}})").error().text(), "Bad request.");
  EXPECT_EQ(call("subscription_edit", R"({"key":"k","edit":{"next":-9223372036854775808}})").error().text(),
            "Bad request.");

  // Working out fails after the change was written: the answer is the failure, the change stays.
  testing::sql(store(), "ALTER TABLE messages RENAME COLUMN unsubscribe TO unsubscribe_gone");
  // No item with this key was added, yet the edit is still stored.
  auto r = call("subscription_edit", R"({"key":"1:acme.example","edit":{"hidden":true}})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Db);
  // The exact text also proves that the refused calls above left nothing behind: there is no edit
  // for "k" and the manual list is empty.
  EXPECT_EQ(testing::get_setting(store(), "subscriptions"), R"({"edits":{"1:acme.example":{"hidden":true}},"manual":[]})");
}

}  // namespace
}  // namespace velmio
