// Linking a new computer against the fake account server on loopback: two or three engines, each
// on its own store and its own secret store (standing for each computer's keyring), run the
// protocol through the server's device records: pending, nonce, reveal, approve. Also the device
// list and the refusals that never ask the person.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "engine/engine.h"
#include "identity/account_server.h"
#include "identity/kept.h"
#include "identity/link_keys.h"
#include "secrets/secrets.h"
#include "store/accounts.h"
#include "support/fake_account_server.h"
#include "support/memory_secret_store.h"
#include "support/service_computer.h"
#include "support/store_fixture.h"

namespace velmio {
namespace {

using testing::CloudReply;
using testing::count_requests;
using testing::FakeAccountServer;
using testing::ok;

constexpr const char* kMe = "me@example.org";
// The tests compare these texts whole with the message of the refusal, so a change of wording in
// the engine has to be made here too.
const std::string kMismatch = "That number doesn't match. Check the number on the new device.";
const std::string kTooMany = "Too many wrong numbers, so that device was refused.";
const std::string kLinkAgain = "That device needs to start signing in again.";
const std::string kNotWaiting = "That device is no longer waiting.";
const std::string kCannotOpen = "Encrypted data could not be opened. It may be damaged.";

// One computer of the person kMe.
struct Computer : testing::ServiceComputer {
  using ServiceComputer::ServiceComputer;
  // "approved", or the refusal's message.
  std::string approve(std::int64_t device, const std::string& number) {
    // Success and refusal are folded into one string, so a table of tries can hold plain expected
    // answers beside each other.
    auto r = call("approve_device", {{"id", device}, {"number", number}});
    if (!r) return r.error().message();
    // EXPECT and not ASSERT: a failing ASSERT does a bare return, which does not compile in a
    // function that returns a string.
    EXPECT_EQ(*r, (Json{{"approved", true}}));
    return "approved";
  }
  // Needs a device row, so it is valid only while the computer is signed in. Once link_status has
  // answered signed_out the row is gone, which is why tests that go that far copy the id first.
  std::int64_t id() const { return row()->device_id; }
  // Empty when this computer holds no nonce for the device, either because none was handed out or
  // because it was dropped after an approval, a refusal or nonce_taken.
  std::optional<std::string> stored_nonce(std::int64_t device) const {
    return ok(store::link_nonce(engine->store(), device));
  }
  void sign_in(FakeAccountServer& fake) { ASSERT_TRUE(ServiceComputer::sign_in(fake, kMe)); }
};

// The first computer of the account: one mail account with its password, then the vault.
void make_vault(FakeAccountServer& fake, Computer& a) {
  a.sign_in(fake);
  // The row goes in first because the store picks the id, and the password is filed under a name
  // built from that id.
  auto work = ok(store::insert_account(a.engine->store(), "work@example.org", "Work", "imap.example.org", 993,
                                       Security::Tls, "work"));
  a.secrets->items[secrets::account_secret(work.id)] = "pw-work";
  // From here on this computer holds a "vault-key" secret. The linking tests rely on it, both to
  // hand out nonces and to compare it with the key the new computer ends up with.
  ASSERT_TRUE(a.call("finish_setup"));
}

// Signs `n` in and runs the protocol with the linked `a` up to the number `n` shows.
std::string shown_number(FakeAccountServer& fake, Computer& a, Computer& n) {
  // The order is fixed. Signing in registers the pending device, the linked computer's look at the
  // list gives it a nonce, and only then can link_status reveal the keys and show a number.
  // Without the middle step the number is null.
  n.sign_in(fake);
  (void)a.answer("pending_devices");  // the nonce
  const Json status = n.answer("link_status");  // the reveal
  // The default stands in for a missing field, as in a signed_out reply, so callers that need a
  // real number check its length.
  return status.value("number", "");
}

// The whole link of `n` by `a`.
void link_by(FakeAccountServer& fake, Computer& a, Computer& n) {
  const std::string number = shown_number(fake, a, n);
  // Approval changes the server's record only. The new computer turns ready on its own next
  // link_status, when it collects the sealed key.
  ASSERT_EQ(a.approve(n.id(), number), "approved");
  ASSERT_EQ(n.answer("link_status"), (Json{{"state", "ready"}}));
}

// Changes only the last digit, stepping it by one and wrapping at ten: "123456" becomes "123457"
// and "123459" becomes "123450". The result therefore always differs from the input and keeps its
// length. The input must not be empty, since back() needs a character.
std::string other_number(const std::string& number) {
  std::string wrong = number;
  wrong.back() = static_cast<char>('0' + (wrong.back() - '0' + 1) % 10);
  return wrong;
}

// A waiting device as pending_devices lists it.
Json waiting(const FakeAccountServer& fake, std::int64_t id, const std::string& number) {
  // The device must exist on the fake server, as the optional is used unchecked. Name and time
  // come from the server's record, while the number is the caller's, so a listing is compared with
  // the number seen on the new computer.
  const auto d = fake.device(id);
  return Json{{"created_at", d->created_at}, {"id", id}, {"name", d->name}, {"number", number}};
}

// The number is a Json and not a string so that null can be passed, which is what link_status
// answers before a nonce has arrived. `others` is the count of linked computers the new one can be
// approved from: 1 with only the first, 2 once a tablet is linked.
Json linking(Json number, std::int64_t others = 1) {
  return Json{{"fresh_after", 0}, {"number", std::move(number)}, {"other_devices", others}, {"state", "linking"}};
}

// An account whose first computer has made the vault.
struct LinkTest : ::testing::Test {
  // gtest builds a new fixture for each TEST_F, so each test starts with a fresh server and one
  // linked computer.
  void SetUp() override { make_vault(fake, a); }

  // Declared before the computer, which is constructed from it and must be destroyed first.
  FakeAccountServer fake;
  Computer a{fake, "Desk"};
};

TEST_F(LinkTest, TheWholeProtocolAsOneTranscript) {
  Computer n(fake, "Laptop");
  n.sign_in(fake);
  const std::int64_t id = n.id();
  EXPECT_EQ(n.row()->state, "linking");

  // The new computer looks before any nonce exists, so there is nothing to compute a number from
  // yet.
  EXPECT_EQ(n.answer("link_status"), linking(nullptr));
  EXPECT_EQ(a.answer("pending_devices"), Json::array()) << "given a nonce, not listed before it revealed";
  const auto handed = a.stored_nonce(id);
  ASSERT_TRUE(handed);
  // The second half is the tag: the "a wrong tag" case further down spoils a nonce by replacing
  // its last 32 characters.
  EXPECT_EQ(handed->size(), 64u);
  EXPECT_EQ(fake.device(id)->nonce, handed);
  // Looking again before the reveal must reuse the stored nonce. The request count below proves
  // that no second one was sent.
  EXPECT_EQ(a.answer("pending_devices"), Json::array());
  EXPECT_EQ(count_requests(fake, "POST", "/devices/" + std::to_string(id) + "/nonce"), 1u) << "one nonce only";

  const Json shown = n.answer("link_status");
  ASSERT_TRUE(shown["number"].is_string()) << shown;
  const std::string number = shown["number"];
  EXPECT_EQ(number.size(), 6u);
  EXPECT_EQ(shown, linking(number));
  // Read before the approval, because the link keys are deleted once the computer is ready.
  const auto keys = ok(identity::link_keys(*n.secrets));
  EXPECT_EQ(fake.device(id)->public_key, keys.public_key);
  EXPECT_EQ(fake.device(id)->salt, keys.salt);

  // The linked computer works out the number for itself from the revealed record, so equality here
  // means both sides agree on the same six digits.
  EXPECT_EQ(a.answer("pending_devices"), Json::array({waiting(fake, id, number)}));
  EXPECT_EQ(a.approve(id, number), "approved");
  EXPECT_FALSE(a.stored_nonce(id)) << "the nonce goes with the approval";
  EXPECT_EQ(fake.device(id)->status, "approved");
  EXPECT_EQ(a.answer("pending_devices"), Json::array());

  EXPECT_EQ(n.answer("link_status"), (Json{{"state", "ready"}}));
  EXPECT_EQ(n.row()->state, "ready");
  // The vault key is the same on both computers after the link, and it is what lets the new one
  // read the account and password checked below.
  EXPECT_EQ(n.secret("vault-key"), a.secret("vault-key"));
  EXPECT_FALSE(n.secret("link-keys"));
  const auto accounts = ok(store::list_accounts(n.engine->store()));
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].email, "work@example.org");
  // The password is looked up under the id in the new computer's own store, not the id it had on
  // the first.
  EXPECT_EQ(n.secret(secrets::account_secret(accounts[0].id)), "pw-work");

  // Both computers get the same entries in the same order. Only is_self depends on who asks.
  const auto entry = [&](const Computer& c, bool self) {
    return Json{{"created_at", fake.device(c.id())->created_at}, {"id", c.id()}, {"is_self", self},
                {"name", fake.device(c.id())->name}, {"signed_out", false}};
  };
  EXPECT_EQ(a.answer("list_devices"), Json::array({entry(a, true), entry(n, false)}));
  EXPECT_EQ(n.answer("list_devices"), Json::array({entry(a, false), entry(n, true)}));
  // The streamed part is evaluated only when the expectation fails, so front() is never called on
  // an empty list.
  EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

TEST(TypedNumberTest, RightWrongAndSpaced) {
  struct Case {
    const char* what;
    std::vector<std::string> typed;  // "right", "wrong", "spaced", "empty", "refusal fails"
    // One answer for each typed entry, matched by index, so both lists must have the same length.
    std::vector<std::string> answers;
    std::string status;  // the device on the server afterwards
  } cases[] = {
      {"wrong, wrong, right: the count is not reset", {"wrong", "wrong", "right"},
       {kMismatch, kMismatch, "approved"}, "approved"},
      {"wrong three times", {"wrong", "wrong", "wrong"}, {kMismatch, kMismatch, kTooMany}, "rejected"},
      {"spaces and dashes between the digits", {"spaced"}, {"approved"}, "approved"},
      {"an empty number is a wrong one", {"empty", "empty", "empty"}, {kMismatch, kMismatch, kTooMany}, "rejected"},
      {"the refusal itself fails", {"wrong", "wrong", "refusal fails", "right"},
       {kMismatch, kMismatch, "The account server is down.", "approved"}, "approved"},
  };
  for (const auto& c : cases) {
    // Each case gets its own server and computers, so the count of wrong numbers starts at zero
    // and a refused device can't affect the next case.
    FakeAccountServer fake;
    Computer a(fake, "Desk");
    make_vault(fake, a);
    Computer n(fake, "Laptop");
    const std::string number = shown_number(fake, a, n);
    // Must hold before the loop: other_number and the substr calls below need all six digits.
    ASSERT_EQ(number.size(), 6u) << c.what;
    const std::int64_t id = n.id();
    for (std::size_t i = 0; i < c.typed.size(); ++i) {
      const std::string& t = c.typed[i];
      // "spaced" and "refusal fails" both fall through to a wrong number here. The next line
      // replaces it for "spaced", while "refusal fails" keeps it, because only a third wrong
      // number makes the engine send the refusal.
      std::string typed = t == "right" ? number : t == "empty" ? "" : other_number(number);
      // "123456" is typed as "12 34-56", which must count as the right number.
      if (t == "spaced") typed = number.substr(0, 2) + " " + number.substr(2, 2) + "-" + number.substr(4);
      if (t == "refusal fails")
        fake.script("POST", "/devices/" + std::to_string(id) + "/reject",
                    {CloudReply::error(503, "down", "The account server is down.")});
      EXPECT_EQ(a.approve(id, typed), c.answers[i]) << c.what << ", try " << i + 1;
    }
    EXPECT_EQ(fake.device(id)->status, c.status) << c.what;
    if (c.status == "rejected") {
      EXPECT_FALSE(a.stored_nonce(id)) << c.what;
      // The refused computer wipes itself on its next look.
      EXPECT_EQ(n.answer("link_status"), (Json{{"state", "signed_out"}})) << c.what;
      // The wipe happens inside link_status, so these checks have to come after that call.
      EXPECT_FALSE(n.row()) << c.what;
      EXPECT_FALSE(n.secret("session") || n.secret("link-keys")) << c.what;
    } else {
      EXPECT_EQ(n.answer("link_status"), (Json{{"state", "ready"}})) << c.what;
    }
  }
}

// Refusals that ask nobody: a revealed key that is not the one committed to, and nonces none of
// the person's computers made (handed by someone else first).
TEST_F(LinkTest, ForgedRequestsAreRefused) {
  {
    // This computer signs in normally, so the server holds a commitment to its own keys. It then
    // reveals a different pair.
    Computer n(fake, "Forger");
    n.sign_in(fake);
    (void)a.answer("pending_devices");
    const auto other = identity::LinkKeys::make();
    const Json reveal{{"public_key", other.public_key}, {"salt", other.salt}};
    // Sent directly with the new computer's session, going around link_status, which would reveal
    // the stored keys.
    ASSERT_TRUE(identity::cloud_send(n.engine->services(), "POST", "/devices/self/reveal", &reveal));
    const Json shown = n.answer("link_status");
    EXPECT_EQ(count_requests(fake, "POST", "/devices/self/reveal"), 1u) << "revealed already: not sent again";
    // The number typed is the one the device shows, yet the approval is still refused: the check
    // of the revealed key against the commitment ends it at the first try, without the three tries
    // a wrong number gets.
    EXPECT_EQ(a.approve(n.id(), shown.value("number", "")), "That device failed a security check, so it was refused.");
    EXPECT_EQ(fake.device(n.id())->status, "rejected");
    EXPECT_FALSE(a.stored_nonce(n.id()));
  }
  // The cases build their nonces with the account's real vault key, so each one is bad only
  // through the damage named in its label.
  const std::string key = *a.secret("vault-key");
  using Nonce = std::string (*)(const std::string& key, std::int64_t id);
  // The nonce is a function and not a string because it depends on the device id, which exists
  // only after that computer has signed in. The non-ASCII case swaps two characters for two bytes,
  // so it keeps the length of 64 and can't be caught by a length check alone.
  struct Case {
    const char* what;
    Nonce nonce;
  } cases[] = {
      {"a wrong tag",
       [](const std::string& k, std::int64_t id) {
         return crypto::new_link_nonce(k, id).substr(0, 32) + std::string(32, 'f');
       }},
      {"63 characters", [](const std::string& k, std::int64_t id) { return crypto::new_link_nonce(k, id).substr(1); }},
      {"65 characters", [](const std::string& k, std::int64_t id) { return crypto::new_link_nonce(k, id) + "0"; }},
      {"non-ASCII",
       [](const std::string& k, std::int64_t id) { return "\xc3\xa9" + crypto::new_link_nonce(k, id).substr(2); }},
      {"tagged for another device",
       [](const std::string& k, std::int64_t id) { return crypto::new_link_nonce(k, id + 1); }},
  };
  for (const auto& c : cases) {
    // pending_devices: not listed, refused at once.
    Computer listed(fake, "Listed");
    listed.sign_in(fake);
    // Plants this nonce on the server ahead of the linked computer's own request, which is then
    // answered nonce_taken.
    fake.race_nonce(c.nonce(key, listed.id()));
    EXPECT_EQ(a.answer("pending_devices"), Json::array()) << c.what;
    EXPECT_FALSE(a.stored_nonce(listed.id())) << c.what << ": nonce_taken drops the stored one";
    // The new computer shows a number even for a bad nonce. It is the linked computer, holding the
    // vault key, that checks the tag, on its next look after the reveal.
    EXPECT_TRUE(listed.answer("link_status")["number"].is_string()) << c.what;
    EXPECT_EQ(a.answer("pending_devices"), Json::array()) << c.what;
    EXPECT_EQ(fake.device(listed.id())->status, "rejected") << c.what;

    // approve_device, asked before any listing refused it.
    Computer asked(fake, "Asked");
    asked.sign_in(fake);
    fake.race_nonce(c.nonce(key, asked.id()));
    (void)a.answer("pending_devices");
    const Json shown = asked.answer("link_status");
    // The right number does not help when the nonce fails its check. The device is refused and has
    // to sign in again.
    EXPECT_EQ(a.approve(asked.id(), shown.value("number", "")), kLinkAgain) << c.what;
    EXPECT_EQ(fake.device(asked.id())->status, "rejected") << c.what;
  }
}

// Two linked computers hand a nonce to the same new one: the server takes one, and both trust it.
TEST_F(LinkTest, TwoLinkedComputersHandNoncesAtOnce) {
  Computer b(fake, "Tablet");
  link_by(fake, a, b);

  Computer n(fake, "Laptop");
  n.sign_in(fake);
  const std::int64_t id = n.id();
  // B got there first: its nonce reaches the server while A's request is on its way.
  const std::string winner = crypto::new_link_nonce(*b.secret("vault-key"), id);
  // Puts the second computer in the state it would have after handing out this nonce itself, with
  // its copy in its own store.
  ASSERT_TRUE(store::save_link_nonce(b.engine->store(), id, winner));
  fake.race_nonce(winner);
  EXPECT_EQ(a.answer("pending_devices"), Json::array());
  EXPECT_FALSE(a.stored_nonce(id)) << "nonce_taken: A drops its own";
  EXPECT_EQ(fake.device(id)->nonce, winner);

  const Json shown = n.answer("link_status");
  const std::string number = shown.value("number", "");
  // Two computers can now approve, so other_devices is 2.
  EXPECT_EQ(shown, linking(number, 2));
  const Json listed = Json::array({waiting(fake, id, number)});
  EXPECT_EQ(a.answer("pending_devices"), listed) << "the winner's tag verifies with the shared vault key";
  EXPECT_EQ(b.answer("pending_devices"), listed);

  // B allows it first; A's prompt then finds it no longer waiting.
  EXPECT_EQ(b.approve(id, number), "approved");
  // The number is right and the first computer did list the device, so this shows that
  // approve_device goes by the server's current status and not by the earlier listing.
  EXPECT_EQ(a.approve(id, number), kNotWaiting);
  EXPECT_EQ(n.answer("link_status"), (Json{{"state", "ready"}}));
  EXPECT_TRUE(fake.problems().empty()) << fake.problems().front();
}

TEST_F(LinkTest, WhatTheNewComputerSees) {

  {  // revealed once, the number shown on every look
    // Each block signs in another new computer on the same server and first computer. Devices from
    // earlier blocks remain there, and request counts run on until the log is cleared.
    Computer n(fake, "Laptop");
    const std::string number = shown_number(fake, a, n);
    EXPECT_EQ(n.answer("link_status"), linking(number));
    EXPECT_EQ(count_requests(fake, "POST", "/devices/self/reveal"), 1u);
    fake.clear_log();
  }
  {  // refused by the other computer: wiped, signed out
    Computer n(fake, "Laptop");
    (void)shown_number(fake, a, n);
    const std::int64_t id = n.id();
    // A refusal that fails keeps the nonce for another try.
    fake.script("POST", "/devices/" + std::to_string(id) + "/reject", {CloudReply::error(500, "server", "Broken.")});
    EXPECT_FALSE(a.call("reject_device", {{"id", id}}));
    // The nonce is dropped only once the server has accepted the refusal, so the same call can be
    // repeated.
    EXPECT_TRUE(a.stored_nonce(id));
    EXPECT_EQ(a.answer("reject_device", {{"id", id}}), Json::object()) << "the server's reply, unchanged";
    EXPECT_FALSE(a.stored_nonce(id));
    EXPECT_EQ(n.answer("link_status"), (Json{{"state", "signed_out"}}));
    EXPECT_FALSE(n.row());
    EXPECT_FALSE(n.secret("session") || n.secret("link-keys"));
  }
  {  // any other status the server may use: the same
    Computer n(fake, "Laptop");
    n.sign_in(fake);
    fake.set_device_status(n.id(), "suspended");
    EXPECT_EQ(n.answer("link_status"), (Json{{"state", "signed_out"}}));
    EXPECT_FALSE(n.row());
  }
  {  // signed out by the server
    Computer n(fake, "Laptop");
    n.sign_in(fake);
    // Here it is the session that ends and not the device that is refused, yet the computer wipes
    // its row in the same way.
    fake.revoke(*n.secret("session"));
    EXPECT_EQ(n.answer("link_status"), (Json{{"state", "signed_out"}}));
    EXPECT_FALSE(n.row());
  }
  {  // "approved" without a sealed key and no kept device: still waiting
    Computer n(fake, "Laptop");
    n.sign_in(fake);
    // The status alone is not enough to become ready, because the computer still has no vault key.
    fake.set_device_status(n.id(), "approved");
    EXPECT_EQ(n.answer("link_status"), linking(nullptr));
    EXPECT_EQ(n.row()->state, "linking");
  }
  {  // the same with a kept device of this address: it comes back with its kept key
    Computer n(fake, "Laptop");
    n.sign_in(fake);
    // The kept entry carries the account's vault key, so approval without a sealed key is enough
    // this time. Address and device id are those of the computer signed in here.
    ASSERT_TRUE(identity::save_kept(*n.secrets, {{kMe, n.id(), crypto::random_hex(32), *a.secret("vault-key")}}));
    fake.set_device_status(n.id(), "approved");
    EXPECT_EQ(n.answer("link_status"), (Json{{"state", "ready"}}));
    EXPECT_EQ(n.secret("vault-key"), a.secret("vault-key"));
    // The kept entry is used up by the return, so it can't bring the device back twice.
    EXPECT_TRUE(ok(identity::kept_devices(*n.secrets)).empty());
  }
  // A sealed key that opens to something that is no vault key: nothing stored, still linking.
  struct Opened {
    const char* what;
    std::string inside;
    std::string error;
  } opened[] = {
      {"a text that is no key", "not a vault key", kCannotOpen},
      {"a key in capitals", "ABCDEF" + crypto::random_hex(29), kCannotOpen},
      {"bytes that are no UTF-8", "\xff\xfe", "The other device sent something unreadable."},
  };
  for (const auto& o : opened) {
    Computer n(fake, "Laptop");
    n.sign_in(fake);
    // The text is sealed to this computer's real public key, so opening it succeeds and only the
    // check of the contents can refuse it.
    const auto keys = ok(identity::link_keys(*n.secrets));
    fake.script("GET", "/devices/self",
                {CloudReply::json(200, {{"status", "approved"},
                                        {"revealed", true},
                                        {"sealed_key", ok(crypto::seal_to(keys.public_key, o.inside))}})});
    auto r = n.call("link_status");
    ASSERT_FALSE(r) << o.what;
    EXPECT_EQ(r.error().message(), o.error) << o.what;
    EXPECT_FALSE(n.secret("vault-key")) << o.what;
    // The link keys must survive the failure. Without them no later sealed key could be opened,
    // and the computer is still linking.
    EXPECT_TRUE(n.secret("link-keys")) << o.what;
    EXPECT_EQ(n.row()->state, "linking") << o.what;
  }
  {  // a sealed key that does not open at all
    Computer n(fake, "Laptop");
    n.sign_in(fake);
    fake.script("GET", "/devices/self",
                {CloudReply::json(200, {{"status", "approved"}, {"revealed", true}, {"sealed_key", "AAAA"}})});
    auto r = n.call("link_status");
    ASSERT_FALSE(r);
    // The message is the same as for contents that are no vault key, so the person sees no
    // difference between the two.
    EXPECT_EQ(r.error().message(), kCannotOpen);
  }
}

TEST_F(LinkTest, TheLinkedSideFailsCleanly) {
  Computer n(fake, "Laptop");
  n.sign_in(fake);
  const std::int64_t id = n.id();

  fake.clear_log();
  // The new computer is itself still linking and has no vault key to make nonces with, so it
  // answers from its own state.
  EXPECT_EQ(n.answer("pending_devices"), Json::array()) << "not ready: nothing listed";
  EXPECT_TRUE(fake.requests().empty()) << "and nothing sent";

  // A nonce request that fails otherwise than "nonce_taken" ends the command; the nonce stays.
  fake.script("POST", "/devices/" + std::to_string(id) + "/nonce", {CloudReply::error(500, "server", "Broken.")});
  auto r = a.call("pending_devices");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Broken.");
  const auto kept = a.stored_nonce(id);
  // The nonce is stored before it is sent, which is why it exists here although the server never
  // received it.
  EXPECT_TRUE(kept);
  EXPECT_FALSE(fake.device(id)->nonce);

  // The device is known but has no nonce and has revealed nothing, so there is no number to
  // compare. An id the server doesn't list gets the other message.
  EXPECT_EQ(a.approve(id, "123456"), "That device isn't ready yet.");
  EXPECT_EQ(a.approve(id + 100, "123456"), kNotWaiting);
  // The number has to arrive as a JSON string. An integer is turned away as a malformed request.
  EXPECT_EQ(a.call("approve_device", {{"id", id}, {"number", 123456}}).error().message(), "Bad request.");

  // Without the vault key nothing is asked of the server.
  a.secrets->items.erase("vault-key");
  // Cleared so that the counts below cover only the two calls made without the key.
  fake.clear_log();
  const std::string no_key = "Could not use the system keyring: This device's vault key is missing.";
  // approve_device stops before its first request, while pending_devices fetches the list and
  // fails when it needs the key to make a nonce. That accounts for the single GET.
  EXPECT_EQ(a.approve(id, "123456"), no_key);
  EXPECT_EQ(a.call("pending_devices").error().message(), no_key);
  EXPECT_EQ(count_requests(fake, "POST", "/devices/" + std::to_string(id) + "/nonce"), 0u);
  EXPECT_EQ(count_requests(fake, "GET", "/devices"), 1u) << "only pending_devices' list";
}

TEST(DeviceListTest, ApprovedAndSignedOutInTheServersOrder) {
  FakeAccountServer fake;
  {
    Computer alone(fake, "Laptop");
    alone.sign_in(fake);
    // A pending device is left out even when it is the one asking.
    EXPECT_EQ(alone.answer("list_devices"), Json::array()) << "every device pending";
  }
  Computer a(fake, "Desk");
  make_vault(fake, a);
  // Four seeded statuses: signed_out and approved are listed, while rejected and one the engine
  // doesn't know are dropped without an error. Those left keep the server's order.
  const std::int64_t old = fake.seed_device(kMe, "tok-old", "signed_out", "Old laptop");
  (void)fake.seed_device(kMe, "tok-refused", "rejected", "Refused");
  (void)fake.seed_device(kMe, "tok-odd", "mystery", "Odd");
  const std::int64_t other = fake.seed_device(kMe, "tok-other", "approved", "Other");
  const auto entry = [&](std::int64_t id, bool self, bool signed_out) {
    return Json{{"created_at", fake.device(id)->created_at}, {"id", id}, {"is_self", self},
                {"name", fake.device(id)->name}, {"signed_out", signed_out}};
  };
  EXPECT_EQ(a.answer("list_devices"),
            Json::array({entry(a.id(), true, false), entry(old, false, true), entry(other, false, false)}));

  EXPECT_EQ(a.answer("remove_device", {{"id", old}}), Json::object());
  EXPECT_FALSE(fake.device(old));
  fake.script("DELETE", "/devices/" + std::to_string(other), {CloudReply::json(200, nullptr)});
  EXPECT_EQ(a.answer("remove_device", {{"id", other}}), Json(nullptr)) << "null passed on too";
  // The id must be a JSON number, the reverse of the rule for the typed number in approve_device.
  EXPECT_EQ(a.call("remove_device", {{"id", "1"}}).error().message(), "Bad request.");

  // The other fields are present and well typed, so the missing commitment alone makes this entry
  // broken.
  const Json without_commitment{{"id", 5}, {"name", "X"}, {"status", "approved"}, {"created_at", 1}, {"is_self", true}};
  for (const Json& broken :
       {Json{{"devices_list", Json::array()}}, Json{{"devices", Json::array({without_commitment})}}}) {
    // One bad entry fails the whole list and is not skipped, and a reply of the wrong shape is
    // reported with the code "offline".
    fake.script("GET", "/devices", {CloudReply::json(200, broken)});
    auto r = a.call("list_devices");
    ASSERT_FALSE(r) << broken;
    EXPECT_EQ(r.error().code(), "offline") << broken;
  }
  // The same record by position and not by name: 5 is the id, "X" the name, then the status and
  // the creation time 1, with is_self last. It must give the same kind of entry as the object
  // form.
  const Json as_array = Json::array({5, "X", "signed_out", 1, "c", nullptr, nullptr, nullptr, false});
  fake.script("GET", "/devices", {CloudReply::json(200, {{"devices", Json::array({as_array})}})});
  EXPECT_EQ(a.answer("list_devices"),
            Json::array({Json{{"created_at", 1}, {"id", 5}, {"is_self", false}, {"name", "X"}, {"signed_out", true}}}))
      << "the array form";
}

}  // namespace
}  // namespace velmio
