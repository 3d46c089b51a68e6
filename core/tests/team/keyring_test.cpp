// The team key list as the real keyring keeps it: the older single key converted on the first
// read, and a damaged list, which reads as no keys and is set aside before the next change
// writes over it. Each check of what is stored reads through a second store of the same item, so
// it sees the keyring and not the first store's cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/seams.h"
#include "secrets/secrets.h"
#include "support/store_fixture.h"
#include "team/keys.h"

namespace velmio {
namespace {

using team::TeamKey;
using testing::ok;
using testing::put_setting;

constexpr std::int64_t kNow = 1'800'000'000;
using testing::kKeyA;
using testing::kKeyB;

std::string unique_service() {
  static std::atomic<int> n{0};
  return "com.velmio.test.team." + std::to_string(::getpid()) + "." + std::to_string(n++);
}

class TeamKeyring : public ::testing::Test {
 protected:
  TeamKeyring() {
    engine.with_seams_for_testing(
        {.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(kNow)); }});
  }
  ~TeamKeyring() override {
    for (const char* name : {"team-keys", "team-key", "team-keys-unreadable"}) (void)secrets->remove(name);
  }
  // What the keyring holds under `name`, read afresh.
  std::optional<std::string> stored(const char* name) {
    KeychainStore fresh(service);
    return ok(fresh.get(name));
  }
  std::vector<TeamKey> keys() { return ok(team::team_keys(*secrets, engine.store())); }

  const std::string service = unique_service();
  std::shared_ptr<KeychainStore> secrets = std::make_shared<KeychainStore>(service);
  Engine engine{testing::open_store(), secrets};
};

TEST_F(TeamKeyring, TheOlderKeyIsConvertedOnceWithTheTimeOfItsSetting) {
  struct Case {
    std::optional<std::string> key_at;
    std::int64_t at;
  };
  for (const Case& c : {Case{"1700000000", 1700000000}, Case{std::nullopt, 0}, Case{"+", 0}, Case{"12a", 0}}) {
    SCOPED_TRACE(c.key_at.value_or("(absent)"));
    if (c.key_at) {
      put_setting(engine.store(), "team_key_at", *c.key_at);
    } else {
      testing::sql(engine.store(), "DELETE FROM settings WHERE key = 'team_key_at'");
    }
    // Its own time is not the one that counts.
    ASSERT_TRUE(secrets->set("team-key", R"({"team_id":7,"key":")" + kKeyA + R"(","at":55})"));
    const std::vector<TeamKey> expected{TeamKey{7, SecretText(kKeyA), c.at}};
    EXPECT_EQ(keys(), expected);
    EXPECT_EQ(stored("team-keys"), R"([{"team_id":7,"key":")" + kKeyA + R"(","at":)" + std::to_string(c.at) + "}]");
    EXPECT_EQ(stored("team-key"), std::nullopt);
    EXPECT_EQ(keys(), expected);  // the second read is the list's own
    ASSERT_TRUE(secrets->remove("team-keys"));
  }
}

TEST_F(TeamKeyring, NeitherSecretIsNoKeysAndNothingWritten) {
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(stored("team-keys"), std::nullopt);
  // An older key that does not read is no key either, and it stays.
  ASSERT_TRUE(secrets->set("team-key", R"({"key":")" + kKeyA + "\"}"));
  EXPECT_TRUE(keys().empty());
  EXPECT_EQ(stored("team-keys"), std::nullopt);
  EXPECT_TRUE(stored("team-key").has_value());
}

TEST_F(TeamKeyring, ADamagedListIsNoKeysAndIsKeptAsideBeforeTheNextChange) {
  const std::string damaged = R"([{"team_id":1,"key":")" + kKeyA + R"("},{"team_id":2,"key":)";
  ASSERT_TRUE(secrets->set("team-keys", damaged));
  ASSERT_TRUE(secrets->set("team-key", R"({"team_id":9,"key":")" + kKeyB + "\"}"));
  EXPECT_TRUE(keys().empty());
  // The older key is not looked at while the list exists, and nothing is rewritten.
  EXPECT_EQ(stored("team-keys"), damaged);
  EXPECT_TRUE(stored("team-key").has_value());
  EXPECT_EQ(stored("team-keys-unreadable"), std::nullopt);

  ASSERT_TRUE(team::add_team_key(engine.services(), 3, kKeyB));
  EXPECT_EQ(keys(), (std::vector<TeamKey>{TeamKey{3, SecretText(kKeyB), kNow}}));
  EXPECT_EQ(stored("team-keys-unreadable"), damaged);

  // A later damage does not replace the copy set aside first, and the change still goes ahead:
  // here removing a key from a list that reads as empty deletes it.
  ASSERT_TRUE(secrets->set("team-keys", "{}"));
  ASSERT_TRUE(team::remove_team_key(engine.services(), 3));
  EXPECT_EQ(stored("team-keys"), std::nullopt);
  EXPECT_EQ(stored("team-keys-unreadable"), damaged);
}

}  // namespace
}  // namespace velmio
