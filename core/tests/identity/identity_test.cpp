// This computer's state: the session token read afresh, whether it is ready, the clock.
#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "cloud/cloud.h"
#include "identity/identity.h"
#include "identity/kept.h"
#include "identity/link_keys.h"
#include "store/accounts.h"
#include "store/store.h"
#include "support/memory_secret_store.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;

TEST(Identity, TheTokenIsReadFromTheKeyringOnEveryCall) {
  testing::MemorySecretStore secrets;
  auto absent = identity::token(secrets);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().to_json_text(), R"({"code":"signed_out","message":"You are signed out."})");

  ASSERT_TRUE(secrets.set("session", "tok-1"));
  EXPECT_EQ(identity::token(secrets)->reveal(), "tok-1");
  ASSERT_TRUE(secrets.set("session", "tok-2"));
  EXPECT_EQ(identity::token(secrets)->reveal(), "tok-2") << "never a cached token";

  secrets.fail_reads = true;
  auto failed = identity::token(secrets);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_json_text(), testing::MemorySecretStore::read_error().to_json_text());
}

TEST(Identity, ReadyOnlyWithAnAccountServerAndARowInReady) {
  auto store = Store::open_in_memory();
  ASSERT_TRUE(store);
  auto client = CloudClient::with_timeout("http://127.0.0.1:9", 1s);
  ASSERT_TRUE(client);

  EXPECT_FALSE(*identity::is_ready(*store, &*client)) << "no row";
  for (std::string_view state : {"needs_setup", "linking"}) {
    ASSERT_TRUE(store::save_identity(*store, "me@example.com", 4, "Laptop", state));
    EXPECT_FALSE(*identity::is_ready(*store, &*client)) << state;
  }
  ASSERT_TRUE(store::set_identity_state(*store, "ready"));
  EXPECT_TRUE(*identity::is_ready(*store, &*client));
  EXPECT_FALSE(*identity::is_ready(*store, nullptr)) << "no account server: never ready, whatever the row says";
}

TEST(Identity, TheClockIsWholeSecondsAndNeverBeforeTheEpoch) {
  using Clock = std::chrono::system_clock;
  const Clock::time_point epoch{};
  EXPECT_EQ(identity::unix_seconds(epoch + 1999ms), 1);
  EXPECT_EQ(identity::unix_seconds(epoch), 0);
  EXPECT_EQ(identity::unix_seconds(epoch - 500ms), 0);
  EXPECT_EQ(identity::unix_seconds(epoch - std::chrono::hours(24 * 365)), 0);
  EXPECT_GT(identity::unix_now(), 1700000000);
  EXPECT_EQ(identity::password_auth(), "password");
}

TEST(Identity, KeyringFailuresPassThroughAndSecretsNeverShow) {
  testing::MemorySecretStore secrets;
  const identity::KeptDevice d{"d@example.com", 1, std::string(64, '4'), std::string(64, 'd')};
  ASSERT_TRUE(identity::save_kept(secrets, {d}));
  const std::string read_error = testing::MemorySecretStore::read_error().to_json_text();
  secrets.fail_reads = true;
  EXPECT_EQ(identity::link_keys(secrets).error().to_json_text(), read_error);
  EXPECT_EQ(identity::kept_devices(secrets).error().to_json_text(), read_error);
  EXPECT_EQ(identity::return_proofs(secrets).error().to_json_text(), read_error);
  EXPECT_EQ(identity::forget_kept(secrets, "d@example.com").error().to_json_text(), read_error);
  secrets.fail_reads = false;
  secrets.fail_writes = true;
  const std::string write_error = testing::MemorySecretStore::write_error().to_json_text();
  EXPECT_EQ(identity::save_kept(secrets, {d, d}).error().to_json_text(), write_error);
  EXPECT_EQ(identity::forget_kept(secrets, "d@example.com").error().to_json_text(), write_error);
  EXPECT_EQ(identity::kept_devices(secrets)->size(), 1u) << "nothing lost by a failed write";

  std::ostringstream shown;
  const auto keys = identity::LinkKeys::make();
  shown << d << ' ' << keys;
  EXPECT_EQ(shown.str().find(d.pass), std::string::npos);
  EXPECT_EQ(shown.str().find(d.vault_key), std::string::npos);
  EXPECT_EQ(shown.str().find(keys.secret), std::string::npos);
  EXPECT_NE(shown.str().find("d@example.com"), std::string::npos);
}

}  // namespace
}  // namespace velmio
