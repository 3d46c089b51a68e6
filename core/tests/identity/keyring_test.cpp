// The linking keys and the remembered devices as the real keyring keeps them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "crypto/crypto.h"
#include "identity/kept.h"
#include "identity/link_keys.h"
#include "secrets/secrets.h"

namespace velmio {
namespace {

using identity::KeptDevice;

// The process id keeps test runs side by side apart and the counter keeps calls within one run
// apart, as in "com.velmio.test.identity.4242.0" and then ".1". Without both, one test could read
// or delete entries that another had stored.
std::string unique_service() {
  static std::atomic<int> n{0};
  return "com.velmio.test.identity." + std::to_string(::getpid()) + "." + std::to_string(n++);
}

TEST(LinkKeys, KeptInTheKeyringAndRefusedWhenAbsentOrDamaged) {
  KeychainStore secrets(unique_service());
  // Nothing has been stored under this new service name, so the lookup must report a sign-out and
  // not hand back empty keys.
  auto absent = identity::link_keys(secrets);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().to_json_text(), R"({"code":"signed_out","message":"Please sign in again."})");

  const auto keys = identity::LinkKeys::make();
  const auto other = identity::LinkKeys::make();
  EXPECT_NE(keys.secret, other.secret);
  EXPECT_NE(keys.salt, other.salt);
  EXPECT_EQ(keys.salt.size(), 64u);
  // The commitment covers the public key and the salt, not the secret. Asking twice must give the
  // same value, so nothing random may enter it.
  EXPECT_EQ(keys.commitment(), crypto::commitment(keys.public_key, keys.salt));
  EXPECT_EQ(keys.commitment(), keys.commitment());
  // Compared as exact text, so the order of the fields and the lack of spaces are part of the
  // stored format.
  EXPECT_EQ(keys.stored_form(),
            R"({"secret":")" + keys.secret + R"(","public":")" + keys.public_key + R"(","salt":")" + keys.salt + "\"}");
  ASSERT_TRUE(secrets.set("link-keys", keys.stored_form()));
  EXPECT_EQ(identity::link_keys(secrets), keys);

  // In turn: a missing salt, a salt of the wrong type, JSON that is not an object, and text that
  // is not JSON. All must give the damaged error, which differs from the signed-out error of an
  // absent entry.
  for (std::string_view damaged : {R"({"secret":"a","public":"b"})", R"({"secret":"a","public":"b","salt":7})",
                                   "[]", "not json"}) {
    SCOPED_TRACE(damaged);
    ASSERT_TRUE(secrets.set("link-keys", damaged));
    auto r = identity::link_keys(secrets);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Secret);
    EXPECT_EQ(r.error().text(), "Saved keys are damaged.");
  }
  ASSERT_TRUE(secrets.remove("link-keys"));
}

TEST(KeptDevices, TheListGivesProofsForEveryAddressAndGoesWithItsLastRecord) {
  KeychainStore secrets(unique_service());
  // Unlike the link keys, a missing list is a success with an empty array.
  EXPECT_EQ(*identity::return_proofs(secrets), nlohmann::json::array());

  const KeptDevice a{"a@example.com", 11, std::string(64, '1'), std::string(64, 'a')};
  // The negative id shows that device ids are signed and survive the round trip.
  const KeptDevice b{"b@example.com", -3, std::string(64, '2'), std::string(64, 'b')};
  ASSERT_TRUE(identity::save_kept(secrets, {a, b}));
  EXPECT_EQ(*secrets.get("kept-device"),
            R"([{"email":"a@example.com","device_id":11,"pass":")" + a.pass + R"(","vault_key":")" + a.vault_key +
                R"("},{"email":"b@example.com","device_id":-3,"pass":")" + b.pass + R"(","vault_key":")" +
                b.vault_key + R"("}])");
  EXPECT_EQ(*identity::kept_devices(secrets), (std::vector<KeptDevice>{a, b}));
  // A proof carries the device id and the pass; the address and the vault key must stay out of it.
  EXPECT_EQ(identity::return_proofs(secrets)->dump(),
            R"([{"device_id":11,"pass":")" + a.pass + R"("},{"device_id":-3,"pass":")" + b.pass + "\"}]");

  // Addresses compare byte for byte: another case is another address.
  ASSERT_TRUE(identity::forget_kept(secrets, "A@example.com"));
  // Forgetting an address that matches no record succeeds and leaves both records in place.
  EXPECT_EQ(identity::kept_devices(secrets)->size(), 2u);
  ASSERT_TRUE(identity::forget_kept(secrets, "a@example.com"));
  EXPECT_EQ(*identity::kept_devices(secrets), std::vector<KeptDevice>{b});
  ASSERT_TRUE(identity::forget_kept(secrets, "b@example.com"));
  EXPECT_EQ(*secrets.get("kept-device"), std::nullopt) << "forgetting the last record deletes the secret";
}

TEST(KeptDevices, AnUnreadableListCountsAsEmptyAndTheNextSaveReplacesIt) {
  KeychainStore secrets(unique_service());
  const std::string pass(64, '3');
  // Truncated JSON, an object in place of the array, an id held as text, a missing vault key, and
  // an id of 2^64 - 1, which is too large for a signed 64-bit number. One bad record makes the
  // whole list count as empty.
  for (std::string_view unreadable :
       {"[{\"email\":\"a@example.com\"", "{}", R"([{"email":"a@example.com","device_id":"1","pass":"p","vault_key":"k"}])",
        R"([{"email":"a@example.com","device_id":1,"pass":"p"}])",
        R"([{"email":"a@example.com","device_id":18446744073709551615,"pass":"p","vault_key":"k"}])"}) {
    SCOPED_TRACE(unreadable);
    ASSERT_TRUE(secrets.set("kept-device", unreadable));
    EXPECT_EQ(identity::kept_devices(secrets)->size(), 0u);
    EXPECT_EQ(*identity::return_proofs(secrets), nlohmann::json::array());
  }
  const KeptDevice c{"c@example.com", 5, pass, std::string(64, 'c')};
  ASSERT_TRUE(identity::save_kept(secrets, {c}));
  EXPECT_EQ(*identity::kept_devices(secrets), std::vector<KeptDevice>{c});
  // Saving an empty list removes the entry instead of storing "[]", which also leaves the keyring
  // as the test found it.
  ASSERT_TRUE(identity::save_kept(secrets, {}));
  EXPECT_EQ(*secrets.get("kept-device"), std::nullopt);
}

}  // namespace
}  // namespace velmio
