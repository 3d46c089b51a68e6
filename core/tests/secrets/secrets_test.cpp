// The secret store against a real gnome-keyring: the test executable re-runs itself inside a
// private D-Bus session with an unlocked keyring whose files live in a temporary home.

#include "secrets/secrets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "host/folders.h"
#include "secrets/keyring.h"

namespace velmio {
namespace {

namespace keyring = secrets::keyring;

// Each test works under its own service name, so tests never see each other's items.
std::string fresh_service() {
  static std::atomic<int> n{0};
  return "com.brenic.zibbo.test." + std::to_string(::getpid()) + "." + std::to_string(n++);
}

std::optional<std::string> raw(const std::string& service, std::string_view account = secrets::kAccount,
                               std::string_view folder = {}) {
  auto r = keyring::read(service, account, folder);
  EXPECT_TRUE(r.has_value()) << r.error().debug();
  return r.value_or(std::nullopt);
}

void plant(const std::string& service, std::string_view account, std::string_view data) {
  auto w = keyring::write(service, account, data);
  ASSERT_TRUE(w.has_value()) << w.error().debug();
}

using Secret = std::optional<std::string>;

// The answer of a get that must succeed.
Secret ok(const Result<Secret>& r) {
  EXPECT_TRUE(r.has_value()) << (r.has_value() ? "" : r.error().debug());
  return r.value_or(Secret("<failed>"));
}

TEST(KeychainStore, SetGetRemoveKeepTheItemEqualToTheMap) {
  std::string service = fresh_service();
  KeychainStore store(service);
  EXPECT_EQ(ok(store.get("store-key")), Secret());
  EXPECT_EQ(raw(service), Secret());  // reading creates nothing

  ASSERT_TRUE(store.set("store-key", "00ff").has_value());
  ASSERT_TRUE(store.set("account-7", "pw \"quoted\" \xc3\xa9").has_value());
  ASSERT_TRUE(store.set("ai-key", "first").has_value());
  ASSERT_TRUE(store.set("ai-key", "second").has_value());
  EXPECT_EQ(raw(service), R"({"account-7":"pw \"quoted\" )" "\xc3\xa9" R"(","ai-key":"second","store-key":"00ff"})");
  EXPECT_EQ(ok(store.get("ai-key")), Secret("second"));
  EXPECT_EQ(ok(KeychainStore(service).get("account-7")), Secret("pw \"quoted\" \xc3\xa9"));

  // Removing a name that is nowhere succeeds and rewrites the same content.
  ASSERT_TRUE(store.remove("no-such-name").has_value());
  ASSERT_TRUE(store.remove("ai-key").has_value());
  EXPECT_EQ(raw(service), R"({"account-7":"pw \"quoted\" )" "\xc3\xa9" R"(","store-key":"00ff"})");

  // The last secret gone, the item is gone too; the store goes on working.
  ASSERT_TRUE(store.remove("account-7").has_value());
  ASSERT_TRUE(store.remove("store-key").has_value());
  EXPECT_EQ(raw(service), Secret());
  EXPECT_EQ(ok(store.get("store-key")), Secret());
  ASSERT_TRUE(store.set("session", "t").has_value());
  EXPECT_EQ(raw(service), R"({"session":"t"})");
}

TEST(KeychainStore, DamagedItemsFailEveryOperationAndAreNeverOverwritten) {
  struct Row {
    const char* what;
    std::string data;
    const char* message;
  };
  const Row rows[] = {
      {"an array", R"(["a","b"])", "Could not use the system keyring: Saved secrets are damaged."},
      {"a number value", R"({"a":"x","b":1})", "Could not use the system keyring: Saved secrets are damaged."},
      {"a null value", R"({"a":null})", "Could not use the system keyring: Saved secrets are damaged."},
      {"not JSON", "store-key=00ff", "Could not use the system keyring: Saved secrets are damaged."},
      {"a JSON text", R"("just text")", "Could not use the system keyring: Saved secrets are damaged."},
      {"not UTF-8", "{\"a\":\"\xff\xfe\"}", "Could not use the system keyring: Data is not UTF-8 encoded"},
  };
  for (const auto& row : rows) {
    std::string service = fresh_service();
    plant(service, secrets::kAccount, row.data);
    KeychainStore store(service);
    for (int round = 0; round < 2; ++round) {  // the failure repeats: nothing was cached
      auto set = store.set("a", "new");
      ASSERT_FALSE(set.has_value()) << row.what;
      EXPECT_EQ(set.error().kind(), CoreError::Kind::Secret);
      EXPECT_EQ(set.error().message(), row.message) << row.what;
      auto get = store.get("a");
      ASSERT_FALSE(get.has_value()) << row.what;
      EXPECT_EQ(get.error().message(), row.message) << row.what;
      auto remove = store.remove("a");
      ASSERT_FALSE(remove.has_value()) << row.what;
      EXPECT_EQ(remove.error().message(), row.message) << row.what;
    }
    EXPECT_EQ(raw(service), row.data) << row.what;
    // Repaired by hand, the same store works again.
    plant(service, secrets::kAccount, R"({"a":"fixed"})");
    EXPECT_EQ(ok(store.get("a")), Secret("fixed")) << row.what;
  }
}

TEST(KeychainStore, AFailedWriteChangesNeitherTheItemNorTheCache) {
  std::string service = fresh_service();
  KeychainStore store(service);
  ASSERT_TRUE(store.set("a", "1").has_value());
  // Text that is not UTF-8 cannot be written as JSON.
  auto bad = store.set("b", "\xff");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "Could not use the system keyring: Secrets could not be saved.");
  EXPECT_EQ(raw(service), R"({"a":"1"})");
  EXPECT_EQ(ok(store.get("b")), Secret());
  ASSERT_TRUE(store.set("c", "3").has_value());
  EXPECT_EQ(raw(service), R"({"a":"1","c":"3"})");
}

TEST(KeychainStore, OlderSingleSecretItemsMoveIntoTheMap) {
  std::string service = fresh_service();
  plant(service, secrets::kAccount, R"({"session":"s"})");
  plant(service, "ai-key", "sk-older");
  plant(service, "account-3", "older-password");
  KeychainStore store(service);

  EXPECT_EQ(ok(store.get("ai-key")), Secret("sk-older"));
  EXPECT_EQ(raw(service), R"({"ai-key":"sk-older","session":"s"})");
  EXPECT_EQ(raw(service, "ai-key"), Secret());
  // A hit is answered from the cache: the keyring is not asked again.
  ASSERT_TRUE(keyring::erase(service, secrets::kAccount).has_value());
  EXPECT_EQ(ok(store.get("ai-key")), Secret("sk-older"));

  // Removing a name also removes its older item. A write reads the item afresh (another program
  // may have changed it), so the map goes back first.
  plant(service, secrets::kAccount, R"({"ai-key":"sk-older","session":"s"})");
  ASSERT_TRUE(store.remove("account-3").has_value());
  EXPECT_EQ(raw(service, "account-3"), Secret());
  EXPECT_EQ(raw(service), R"({"ai-key":"sk-older","session":"s"})");
}

TEST(KeychainStore, TheNameOfTheMapsOwnItemNeverTouchesThatItem) {
  std::string service = fresh_service();
  KeychainStore store(service);
  ASSERT_TRUE(store.set("a", "1").has_value());
  EXPECT_EQ(ok(store.get("secrets")), Secret());
  ASSERT_TRUE(store.remove("secrets").has_value());
  EXPECT_EQ(raw(service), R"({"a":"1"})");
  ASSERT_TRUE(store.set("secrets", "x").has_value());
  ASSERT_TRUE(store.remove("secrets").has_value());
  EXPECT_EQ(raw(service), R"({"a":"1"})");
}

TEST(KeychainStore, ConcurrentSetsAreAllKept) {
  std::string service = fresh_service();
  KeychainStore store(service);
  constexpr int kPerThread = 8;
  std::barrier start(2);
  auto writer = [&](std::string prefix) {
    start.arrive_and_wait();
    for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(store.set(prefix + std::to_string(i), prefix).has_value());
  };
  std::thread one(writer, "one-");
  std::thread two(writer, "two-");
  one.join();
  two.join();
  KeychainStore reread(service);
  for (int i = 0; i < kPerThread; ++i) {
    EXPECT_EQ(ok(reread.get("one-" + std::to_string(i))), Secret("one-"));
    EXPECT_EQ(ok(reread.get("two-" + std::to_string(i))), Secret("two-"));
  }
}

// Two programs each hold their own store on the same item: every write changes its one entry of
// the item as it is now, and a name the other program stored is found.
TEST(KeychainStore, StoresOfTwoProgramsEachChangeOnlyTheirOwnEntry) {
  std::string service = fresh_service();
  KeychainStore one(service);
  KeychainStore two(service);
  ASSERT_TRUE(one.set("a", "1").has_value());
  EXPECT_EQ(ok(two.get("a")), Secret("1"));  // two has the item cached now
  ASSERT_TRUE(one.set("b", "2").has_value());
  ASSERT_TRUE(two.set("c", "3").has_value());
  EXPECT_EQ(raw(service), R"({"a":"1","b":"2","c":"3"})");
  EXPECT_EQ(ok(two.get("b")), Secret("2"));
  ASSERT_TRUE(one.remove("a").has_value());
  ASSERT_TRUE(two.set("d", "4").has_value());
  EXPECT_EQ(raw(service), R"({"b":"2","c":"3","d":"4"})");
}

// Each data folder its own item: what one folder's store writes or removes is never another's,
// and only the folder that used the items of no folder takes them over, losing nothing.
TEST(KeychainStore, EachFolderKeepsItsOwnItemAndOnlyTheAdoptingFolderTakesTheOlderOnes) {
  const std::string service = fresh_service();
  const std::string older_map = R"({"account-1":"real","store-key":"k1"})";
  plant(service, secrets::kAccount, older_map);
  plant(service, "ai-key", "sk-older");
  KeychainStore scratch(service, "scratch-id", false);
  KeychainStore home(service, "home-id", true);

  // The other folder sees none of them, and its writes and removals leave them alone.
  EXPECT_EQ(ok(scratch.get("account-1")), Secret());
  EXPECT_EQ(ok(scratch.get("ai-key")), Secret());
  ASSERT_TRUE(scratch.set("account-1", "scratch").has_value());
  ASSERT_TRUE(scratch.set("pgp_secret:1", "scratch key").has_value());
  EXPECT_EQ(raw(service, secrets::kAccount, "scratch-id"), R"({"account-1":"scratch","pgp_secret:1":"scratch key"})");
  ASSERT_TRUE(scratch.remove("account-1").has_value());
  ASSERT_TRUE(scratch.remove("ai-key").has_value());
  EXPECT_EQ(raw(service), older_map);
  EXPECT_EQ(raw(service, "ai-key"), Secret("sk-older"));

  // The adopting folder takes the map on its first read and the older single item when asked.
  EXPECT_EQ(ok(home.get("account-1")), Secret("real"));
  EXPECT_EQ(raw(service), Secret()) << "the item of no folder is gone once adopted";
  EXPECT_EQ(raw(service, secrets::kAccount, "home-id"), older_map);
  EXPECT_EQ(ok(home.get("ai-key")), Secret("sk-older"));
  EXPECT_EQ(raw(service, "ai-key"), Secret());
  ASSERT_TRUE(home.remove("pgp_secret:1").has_value());
  EXPECT_EQ(ok(scratch.get("pgp_secret:1")), Secret("scratch key"));

  // An item of no folder written again later (an older program) is merged: the folder's own
  // entries win, the rest join them.
  plant(service, secrets::kAccount, R"({"account-1":"stale","session":"s"})");
  KeychainStore reopened(service, "home-id", true);
  EXPECT_EQ(ok(reopened.get("session")), Secret("s"));
  EXPECT_EQ(raw(service, secrets::kAccount, "home-id"),
            R"({"account-1":"real","ai-key":"sk-older","session":"s","store-key":"k1"})");
  EXPECT_EQ(raw(service), Secret());
  // A store of no folder never sees a folder's item.
  EXPECT_EQ(ok(KeychainStore(service).get("account-1")), Secret());
}

// Storing only when absent: it stores under a name nobody has, and keeps what is there.
TEST(KeychainStore, SetIfAbsentStoresOnlyWhatNobodyHasStored) {
  struct Case {
    const char* name;
    std::string before;  // planted in the item ("" for none)
    bool stored;
    std::string item_after;
  };
  const Case cases[] = {
      {"absent", "", true, R"({"k":"mine"})"},
      {"present", R"({"k":"theirs"})", false, R"({"k":"theirs"})"},
      {"absent beside others", R"({"a":"1"})", true, R"({"a":"1","k":"mine"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string service = fresh_service();
    if (!c.before.empty()) plant(service, secrets::kAccount, c.before);
    KeychainStore store(service);
    auto stored = store.set_if_absent("k", "mine");
    ASSERT_TRUE(stored.has_value()) << stored.error().debug();
    EXPECT_EQ(*stored, c.stored);
    EXPECT_EQ(raw(service), c.item_after);
    EXPECT_EQ(ok(store.get("k")), Secret(c.stored ? "mine" : "theirs"));
  }
}

// The decision is made on the item as it is at that moment: a name another program stored after
// this store cached its miss is there, and is kept.
TEST(KeychainStoreDeathTest, SetIfAbsentSeesAnotherProgramsWrite) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The keyring is this run's own, so a fixed name is the parent's and the child's alike.
  const std::string service = "com.brenic.zibbo.test.set-if-absent";
  KeychainStore store(service);
  EXPECT_EQ(ok(store.get("k")), Secret()) << "the miss is cached";
  EXPECT_EXIT(
      {
        KeychainStore other(service);
        std::_Exit(other.set("k", "theirs").has_value() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  auto stored = store.set_if_absent("k", "mine");
  ASSERT_TRUE(stored.has_value()) << stored.error().debug();
  EXPECT_FALSE(*stored);
  EXPECT_EQ(raw(service), R"({"k":"theirs"})");
  EXPECT_EQ(ok(store.get("k")), Secret("theirs"));
}

TEST(KeychainStoreDeathTest, WithoutASecretServiceEveryOperationFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // In a fresh process whose session bus does not exist; the store reports it and writes nothing.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmio-bus", 1);
        // The settings that would send libsecret's simple calls to its encrypted-file backend.
        ::setenv("SECRET_BACKEND", "file", 1);
        ::setenv("SECRET_FILE_TEST_PASSWORD", "x", 1);
        std::string file = std::string(std::getenv("XDG_DATA_HOME")) + "/keyrings/default.keyring";
        KeychainStore store(std::string(host::kAppId));
        auto set = store.set("a", "1");
        auto get = store.get("a");
        bool ok = !set.has_value() && !get.has_value() && set.error().kind() == CoreError::Kind::Secret &&
                  !std::filesystem::exists(file);
        std::fprintf(stderr, "%s\n", ok ? set.error().message().c_str() : "store did not fail");
        std::fflush(stderr);
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "Could not use the system keyring: Couldn't access platform secure storage: ");
}

TEST(AccountSecret, Names) {
  EXPECT_EQ(secrets::account_secret(0), "account-0");
  EXPECT_EQ(secrets::account_secret(42), "account-42");
  EXPECT_EQ(secrets::account_secret(-5), "account--5");
  EXPECT_EQ(secrets::account_secret(9223372036854775807), "account-9223372036854775807");
}

}  // namespace
}  // namespace velmio
