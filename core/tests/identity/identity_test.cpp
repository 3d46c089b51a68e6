// This computer's state: the session token read afresh, whether it is ready, the clock; the
// account server's device records and which link nonce a waiting device is trusted with.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <sstream>
#include <string>

#include "cloud/cloud.h"
#include "crypto/crypto.h"
#include "identity/devices.h"
#include "identity/identity.h"
#include "identity/kept.h"
#include "identity/link_keys.h"
#include "store/accounts.h"
#include "store/store.h"
#include "support/memory_secret_store.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;

// The keyring is changed between calls, and each call has to follow it. A copy held in memory
// would go on sending a token that has since been replaced.
TEST(Identity, TheTokenIsReadFromTheKeyringOnEveryCall) {
  testing::MemorySecretStore secrets;
  auto absent = identity::token(secrets);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().to_json_text(), R"({"code":"signed_out","message":"You are signed out."})");

  ASSERT_TRUE(secrets.set("session", "tok-1"));
  EXPECT_EQ(identity::token(secrets)->reveal(), "tok-1");
  ASSERT_TRUE(secrets.set("session", "tok-2"));
  EXPECT_EQ(identity::token(secrets)->reveal(), "tok-2") << "never a cached token";

  // A keyring that cannot be read must not look like being signed out, so the store's own error
  // comes back and not the signed_out one.
  secrets.fail_reads = true;
  auto failed = identity::token(secrets);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_json_text(), testing::MemorySecretStore::read_error().to_json_text());
}

TEST(Identity, ReadyOnlyWithAnAccountServerAndARowInReady) {
  auto store = Store::open_in_memory();
  ASSERT_TRUE(store);
  // The test starts no server at this address. The client just has to exist, because readiness is
  // decided without asking the server.
  auto client = CloudClient::with_timeout("http://127.0.0.1:9", 1s);
  ASSERT_TRUE(client);

  EXPECT_FALSE(*identity::is_ready(*store, &*client)) << "no row";
  for (std::string_view state : {"needs_setup", "linking"}) {
    // The second pass saves over the row of the first, so both states are tried on the same store.
    ASSERT_TRUE(store::save_identity(*store, "me@example.com", 4, "Laptop", state));
    EXPECT_FALSE(*identity::is_ready(*store, &*client)) << state;
  }
  ASSERT_TRUE(store::set_identity_state(*store, "ready"));
  EXPECT_TRUE(*identity::is_ready(*store, &*client));
  // A null client means that no account server is set up. The row still says "ready" here, so the
  // pointer alone turns the answer to false.
  EXPECT_FALSE(*identity::is_ready(*store, nullptr)) << "no account server: never ready, whatever the row says";
}

TEST(Identity, TheClockIsWholeSecondsAndNeverBeforeTheEpoch) {
  using Clock = std::chrono::system_clock;
  const Clock::time_point epoch{};
  // Fractions are cut off, not rounded: 1999 ms give 1.
  EXPECT_EQ(identity::unix_seconds(epoch + 1999ms), 1);
  EXPECT_EQ(identity::unix_seconds(epoch), 0);
  // Times before the epoch are raised to 0, for half a second as well as for the full year tried
  // next.
  EXPECT_EQ(identity::unix_seconds(epoch - 500ms), 0);
  EXPECT_EQ(identity::unix_seconds(epoch - std::chrono::hours(24 * 365)), 0);
  // 1,700,000,000 falls in November 2023, so this holds on a machine whose clock is set to any
  // later time.
  EXPECT_GT(identity::unix_now(), 1700000000);
  EXPECT_EQ(identity::password_auth(), "password");
}

TEST(Identity, KeyringFailuresPassThroughAndSecretsNeverShow) {
  testing::MemorySecretStore secrets;
  const identity::KeptDevice d{"d@example.com", 1, std::string(64, '4'), std::string(64, 'd')};
  // Saved while the store still works, so the failing writes further down have something they
  // could lose.
  ASSERT_TRUE(identity::save_kept(secrets, {d}));
  const std::string read_error = testing::MemorySecretStore::read_error().to_json_text();
  secrets.fail_reads = true;
  EXPECT_EQ(identity::link_keys(secrets).error().to_json_text(), read_error);
  EXPECT_EQ(identity::kept_devices(secrets).error().to_json_text(), read_error);
  EXPECT_EQ(identity::return_proofs(secrets).error().to_json_text(), read_error);
  // Forgetting reads the list before changing it, so a read failure shows here as well.
  EXPECT_EQ(identity::forget_kept(secrets, "d@example.com").error().to_json_text(), read_error);
  secrets.fail_reads = false;
  secrets.fail_writes = true;
  const std::string write_error = testing::MemorySecretStore::write_error().to_json_text();
  EXPECT_EQ(identity::save_kept(secrets, {d, d}).error().to_json_text(), write_error);
  EXPECT_EQ(identity::forget_kept(secrets, "d@example.com").error().to_json_text(), write_error);
  // Two writes have failed by now, one to store two devices and one to remove the only one.
  // Exactly the first saved device must remain.
  EXPECT_EQ(identity::kept_devices(secrets)->size(), 1u) << "nothing lost by a failed write";

  std::ostringstream shown;
  const auto keys = identity::LinkKeys::make();
  // Both types can be streamed, for example into a log, so their secret members must not appear in
  // that output.
  shown << d << ' ' << keys;
  EXPECT_EQ(shown.str().find(d.pass), std::string::npos);
  EXPECT_EQ(shown.str().find(d.vault_key), std::string::npos);
  EXPECT_EQ(shown.str().find(keys.secret), std::string::npos);
  // Shows that the device was printed at all; without this the three searches above would also
  // pass on empty output.
  EXPECT_NE(shown.str().find("d@example.com"), std::string::npos);
}

// The server's text read as the record T, as the account-server client reads it.
template <class T>
std::optional<T> read_reply(std::string_view text) {
  // Text that does not parse and a document that does not fit the record both end as nullopt, so
  // the tests see that a reply is refused but not at which step.
  auto doc = rd::parse_strict(text);
  if (!doc) return std::nullopt;
  return cloud::decode<T>(*doc);
}

TEST(DeviceRecords, StrictInBothFormsAndOptionalMembersMayBeNull) {
  // The member "later" belongs to no field, and the record is still read, so a server may add
  // members without breaking this client.
  constexpr std::string_view kFull =
      R"({"id": 7, "name": "Desk", "status": "pending", "created_at": 1700000000, "commitment": "c",)"
      R"( "nonce": "n", "public_key": "p", "salt": "s", "is_self": false, "later": [1]})";
  auto full = read_reply<identity::DeviceRow>(kFull);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->id, 7);
  EXPECT_EQ(full->nonce, "n");
  EXPECT_EQ(full->public_key, "p");
  EXPECT_EQ(full->salt, "s");
  // The nonce is null while the public key and the salt are absent. Both forms must end as an
  // empty optional.
  auto bare = read_reply<identity::DeviceRow>(R"({"id": 7, "name": "Desk", "status": "x", "created_at": 1,)"
                                              R"( "commitment": "c", "nonce": null, "is_self": true})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->nonce || bare->public_key || bare->salt);
  EXPECT_TRUE(bare->is_self);
  // In the array form the position names the field: id, name, status, creation time, commitment,
  // nonce, public key, salt, is_self. Reordering the record's fields would change what such a
  // reply means.
  auto array =
      read_reply<identity::DevicesReply>(R"({"devices": [[7, "Desk", "approved", 1, "c", null, null, null, true]]})");
  ASSERT_TRUE(array);
  ASSERT_EQ(array->devices.size(), 1u);
  EXPECT_EQ(array->devices[0].status, "approved");

  // Wraps the members in a one-device list, so each broken text below differs from a valid reply
  // in a single point. The last two entries are broken in the outer record instead.
  const auto listed = [](const std::string& members) { return R"({"devices": [{)" + members + "}]}"; };
  const std::string rest = R"("name": "Desk", "status": "approved", "created_at": 1)";
  for (const std::string& broken : {
           listed(rest + R"(, "commitment": "c", "is_self": true)"),                              // no id
           listed(R"("id": 7, )" + rest + R"(, "is_self": true)"),                                // no commitment
           listed(R"("id": 7, )" + rest + R"(, "commitment": "c")"),                              // no is_self
           listed(R"("id": "7", )" + rest + R"(, "commitment": "c", "is_self": true)"),           // a text id
           listed(R"("id": 7, )" + rest + R"(, "commitment": "c", "nonce": 5, "is_self": true)"), // a number nonce
           listed(R"("id": 7, "id": 8, )" + rest + R"(, "commitment": "c", "is_self": true)"),    // a member twice
           std::string(R"({"device": []})"),
           std::string("[]"),
       })
    EXPECT_FALSE(read_reply<identity::DevicesReply>(broken)) << broken;
}

// The two numbers may be absent and are then 0, but null is refused for other_devices. That is
// stricter than for the nonce, where null counts as absent.
TEST(DeviceRecords, TheSelfReplyNeedsStatusAndRevealed) {
  auto self = read_reply<identity::SelfReply>(R"({"status": "pending", "revealed": false, "nonce": null})");
  ASSERT_TRUE(self);
  EXPECT_EQ(self->other_devices, 0);
  EXPECT_EQ(self->fresh_after, 0);
  EXPECT_FALSE(self->nonce || self->sealed_key);
  // By position: status, nonce, revealed, sealed key, other devices, fresh_after.
  auto array = read_reply<identity::SelfReply>(R"(["approved", "n", true, "k", 2, 99])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->sealed_key, "k");
  EXPECT_EQ(array->other_devices, 2);
  EXPECT_EQ(array->fresh_after, 99);
  for (std::string_view broken : {R"({"revealed": false})", R"({"status": "pending"})",
                                  R"({"status": "pending", "revealed": "no"})",
                                  R"({"status": "pending", "revealed": false, "other_devices": null})",
                                  R"({"status": "pending", "revealed": false, "fresh_after": 1.5})"})
    EXPECT_FALSE(read_reply<identity::SelfReply>(broken)) << broken;
}

TEST(DeviceRecords, PathsCarryTheIdInDecimalAlone) {
  EXPECT_EQ(identity::device_path(1001), "/devices/1001");
  // The id is signed, and the suffix is appended as given, including its slash.
  EXPECT_EQ(identity::device_path(-3, "/reject"), "/devices/-3/reject");
  // The largest 64-bit value comes out in full, with no grouping and no exponent.
  EXPECT_EQ(identity::device_path(9223372036854775807, "/nonce"), "/devices/9223372036854775807/nonce");
}

TEST(TrustedLinkNonce, TheStoredOneOrOneTaggedWithTheVaultKey) {
  const std::string key = crypto::random_hex(32);
  const std::string other_key = crypto::random_hex(32);
  // The nonce has 64 characters: a random half of 32, then a 32-character tag that depends on the
  // vault key and on the device id, here 42.
  const std::string ours = crypto::new_link_nonce(key, 42);
  const std::string random_part = ours.substr(0, 32);
  const std::optional<std::string> none;
  // A nonce is trusted if it equals the stored one byte for byte, or if its tag fits this key and
  // this device. Most cases leave the stored one out, so that the tag alone has to decide.
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    std::optional<std::string> offered;
    bool trusted;
  } cases[] = {
      {"nothing offered", ours, none, false},
      {"the stored one", ours, ours, true},
      {"stored and untagged, byte for byte", std::string("stored-by-hand"), std::string("stored-by-hand"), true},
      {"tagged by another of the person's computers", none, ours, true},
      {"tagged, another stored", std::string(64, 'a'), ours, true},
      {"tagged for another device", none, crypto::new_link_nonce(key, 43), false},
      {"tagged with another vault key", none, crypto::new_link_nonce(other_key, 42), false},
      {"a wrong tag", none, random_part + std::string(32, '0'), false},
      {"63 characters", none, ours.substr(0, 63), false},
      {"65 characters", none, ours + "0", false},
      {"non-ASCII", none, random_part.substr(0, 30) + "Ã©" + ours.substr(32), false},
      {"the stored one in other case", ours, [&] {
         // Upper case keeps the same hex digits but not the same bytes, so neither the comparison
         // with the stored nonce nor the tag check may accept it. The cast is needed because
         // toupper is undefined for negative values.
         std::string upper = ours;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return std::optional<std::string>(upper);
       }(), false},
  };
  for (const auto& c : cases) {
    const auto got = identity::trusted_link_nonce(key, 42, c.stored, c.offered);
    EXPECT_EQ(got.has_value(), c.trusted) << c.what;
    if (got) {
      // The offered nonce is returned, not the stored one. This matters in the case "tagged,
      // another stored", where the two differ.
      EXPECT_EQ(*got, *c.offered) << c.what;
    }
  }
  EXPECT_EQ(identity::link_again().to_json_text(),
            R"({"code":"invalid","message":"That device needs to start signing in again."})");
}

}  // namespace
}  // namespace velmio
