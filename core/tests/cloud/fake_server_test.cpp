// The fake account server keeps the promises the program relies on (sign-in by code and the
// return of a remembered device, linking, the vault's versions, recovery, a fresh start by its
// clock, leaving), spoken to through the real client, and mails its codes into Dovecot.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/cloud.h"
#include "imap/connection.h"
#include "model/credential.h"
#include "parse/parse.h"
#include "support/code_mailer.h"
#include "support/dovecot_suite.h"
#include "support/fake_account_server.h"

namespace velmio {
namespace {

using namespace std::chrono_literals;
using testing::FakeAccountServer;
using testing::sha256_hex;

// Takes the fake account server through whole account histories and checks both the replies and
// the state the fake exposes, such as its codes, devices and vaults. sign_in asks for a code,
// reads it straight from the fake and trades it for a session token; later requests hand that
// token to call, where an empty one means not signed in. Waiting periods are crossed by moving the
// fake's clock, so no test sleeps through them. CodeMailTest closes the circle by fetching a code
// over IMAP from a real mailbox.
class FakeServerTest : public ::testing::Test {
 protected:
  // The token lives in a local, so the pointer given to send is good only during this call. A null
  // body stands for no body, so a JSON null cannot be sent through here.
  Result<Json> call(const char* method, const std::string& path, const std::string& token, const Json& body = nullptr) {
    const SecretText t(token);
    return client_.send(method, path, token.empty() ? nullptr : &t, body.is_null() ? nullptr : &body);
  }
  // A sign-in by code of `email` with these return proofs: the reply.
  Json sign_in(const std::string& email, const Json& returns = Json::array()) {
    EXPECT_TRUE(call("POST", "/auth/start", "", {{"email", email}}));
    const auto code = fake_.code_for(email);
    EXPECT_TRUE(code);
    auto r = call("POST", "/auth/verify", "",
                  {{"code", code.value_or("")}, {"commitment", "c-" + email}, {"device_name", "Mac"}, {"email", email}, {"returns", returns}});
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(Json());
  }
  // Success becomes "ok", so a request that was wrongly accepted shows up as a plain text mismatch
  // and the error is never read from a Result that holds a value.
  static std::string error_of(const Result<Json>& r) { return r ? "ok" : r.error().code(); }

  FakeAccountServer fake_;
  // Must stay declared after fake_: members are initialised in order of declaration, and this one
  // needs the server's address.
  CloudClient client_ = *CloudClient::with_timeout(fake_.base(), 10s);
};

TEST_F(FakeServerTest, CodesSignInOnceAndARememberedDeviceComesBack) {
  // No code was ever asked for here, and the answer is still wrong_code, the same as for a wrong
  // one.
  EXPECT_EQ(error_of(call("POST", "/auth/verify", "",
                          {{"code", "000000"}, {"commitment", "c"}, {"device_name", "Mac"}, {"email", "a@x.org"}, {"returns", Json::array()}})),
            "wrong_code");
  ASSERT_TRUE(call("POST", "/auth/start", "", {{"email", " A@X.org "}}));
  const std::string code = *fake_.code_for("a@x.org");
  ASSERT_EQ(code.size(), 6u);
  const Json verify = {{"code", code}, {"commitment", "c1"}, {"device_name", "Mac"}, {"email", "a@x.org"}, {"returns", Json::array()}};
  auto first = call("POST", "/auth/verify", "", verify);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at("has_vault"), false);
  EXPECT_EQ(first->at("returned"), false);
  EXPECT_EQ(error_of(call("POST", "/auth/verify", "", verify)), "wrong_code") << "a code is spent once";
  // A code older than its ten minutes signs nobody in.
  ASSERT_TRUE(call("POST", "/auth/start", "", {{"email", "late@x.org"}}));
  // Ten minutes are 600 seconds, so 601 is just past the limit. code_for still returns the old
  // code afterwards, so the refusal comes from its age.
  fake_.advance(601);
  EXPECT_EQ(error_of(call("POST", "/auth/verify", "",
                          {{"code", *fake_.code_for("late@x.org")}, {"commitment", "c"}, {"device_name", "Mac"},
                           {"email", "late@x.org"}, {"returns", Json::array()}})),
            "wrong_code");

  // Signing out keeps the return hash; the session ends.
  const std::string token = first->at("token");
  const std::int64_t id = first->at("device_id");
  const std::string pass(64, '7');
  // Only the hash of the pass is handed over at sign-out; the pass itself is first sent with the
  // next sign-in, as proof that this is the same device.
  ASSERT_TRUE(call("POST", "/devices/self/sign-out", token, {{"return_hash", sha256_hex(pass)}}));
  EXPECT_EQ(error_of(call("GET", "/devices/self", token)), "session_revoked");
  EXPECT_EQ(fake_.device(id)->status, "signed_out");

  // A wrong pass makes a new device; the right one lets the old one back.
  auto stranger = sign_in("a@x.org", Json::array({{{"device_id", id}, {"pass", std::string(64, '8')}}}));
  EXPECT_EQ(stranger.at("returned"), false);
  EXPECT_NE(stranger.at("device_id"), id);
  // The failed try with the wrong pass has not used up the stored hash, so the right pass still
  // works after it.
  auto back = sign_in("a@x.org", Json::array({{{"device_id", id}, {"pass", pass}}}));
  EXPECT_EQ(back.at("returned"), true);
  EXPECT_EQ(back.at("device_id"), id);
  EXPECT_EQ(fake_.device(id)->status, "approved");
  EXPECT_TRUE(call("GET", "/devices/self", back.at("token")));
}

TEST_F(FakeServerTest, LinkingHandsOneNonceAndTheSealedKey) {
  auto first = sign_in("b@x.org");
  const std::string a = first.at("token");
  // Creating the vault is what links the first device. The second signs in once a vault exists, so
  // it starts as pending and cannot read it.
  ASSERT_TRUE(call("POST", "/vault/init", a, {{"blob", "v1"}, {"recovery_auth_hash", sha256_hex("proof")}, {"recovery_sealed", "rs"}}));
  auto second = sign_in("b@x.org");
  EXPECT_EQ(second.at("has_vault"), true);
  const std::string n = second.at("token");
  const std::int64_t id = second.at("device_id");
  EXPECT_EQ(error_of(call("GET", "/vault", n)), "not_linked");

  auto self = call("GET", "/devices/self", n);
  ASSERT_TRUE(self);
  // The whole view is compared, so an extra member would fail too. other_devices leaves out the
  // asking device, and fresh_after is 0 while no fresh start is booked.
  EXPECT_EQ(*self, (Json{{"status", "pending"}, {"nonce", nullptr}, {"revealed", false}, {"sealed_key", nullptr},
                         {"other_devices", 1}, {"fresh_after", 0}}));
  // Another approving device wins the race for the nonce.
  fake_.race_nonce("theirs");
  // The first refusal comes from the staged race, the second from the nonce that now stands. In
  // both cases "theirs" stays, since a nonce is never replaced.
  EXPECT_EQ(error_of(call("POST", "/devices/" + std::to_string(id) + "/nonce", a, {{"nonce", "mine"}})), "nonce_taken");
  EXPECT_EQ(call("GET", "/devices/self", n)->at("nonce"), "theirs");
  EXPECT_EQ(error_of(call("POST", "/devices/" + std::to_string(id) + "/nonce", a, {{"nonce", "mine"}})), "nonce_taken");
  ASSERT_TRUE(call("POST", "/devices/self/reveal", n, {{"public_key", "pk"}, {"salt", "s"}}));
  auto list = call("GET", "/devices", a);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->at("devices").size(), 2u);
  EXPECT_EQ(list->at("devices")[0].at("is_self"), true);
  EXPECT_EQ(list->at("devices")[1].at("public_key"), "pk");
  EXPECT_EQ(list->at("devices")[1].at("commitment"), "c-b@x.org");

  // A pending device cannot approve itself; only the linked one's token works for that.
  EXPECT_EQ(error_of(call("POST", "/devices/" + std::to_string(id) + "/approve", n, {{"sealed_key", "x"}})), "not_linked");
  ASSERT_TRUE(call("POST", "/devices/" + std::to_string(id) + "/approve", a, {{"sealed_key", "sealed"}}));
  // Approval works only on a waiting device, so repeating it is an error even with the same key.
  EXPECT_EQ(error_of(call("POST", "/devices/" + std::to_string(id) + "/approve", a, {{"sealed_key", "sealed"}})), "not_waiting");
  self = call("GET", "/devices/self", n);
  EXPECT_EQ(self->at("status"), "approved");
  EXPECT_EQ(self->at("sealed_key"), "sealed");
  EXPECT_TRUE(call("GET", "/vault", n));

  // A refused device stays listed, and its own view says so.
  auto third = sign_in("b@x.org");
  ASSERT_TRUE(call("POST", "/devices/" + std::to_string(third.at("device_id").get<std::int64_t>()) + "/reject", a));
  EXPECT_EQ(call("GET", "/devices/self", third.at("token"))->at("status"), "rejected");
  // A device of another account is not this one's to touch.
  auto other = sign_in("c@x.org");
  // The answer is not_found, so it does not tell the other account that such a device exists.
  EXPECT_EQ(error_of(call("DELETE", "/devices/" + std::to_string(id), other.at("token"))), "not_found");
}

TEST_F(FakeServerTest, TheVaultMovesOneVersionAtATime) {
  const std::string t = sign_in("v@x.org").at("token");
  // Signing in alone does not link a device, so writing fails before the version is even of
  // interest.
  EXPECT_EQ(error_of(call("PUT", "/vault", t, {{"blob", "b"}, {"expected_version", 0}})), "not_linked");
  const Json init = {{"blob", "b1"}, {"recovery_auth_hash", sha256_hex("proof")}, {"recovery_sealed", "rs"}};
  ASSERT_TRUE(call("POST", "/vault/init", t, init));
  EXPECT_EQ(error_of(call("POST", "/vault/init", t, init)), "vault_exists");
  EXPECT_EQ(*call("GET", "/vault", t), (Json{{"version", 1}, {"blob", "b1"}}));
  // expected_version must equal the stored one: 0 against 1 is refused, then 1 matches and the
  // vault moves to 2.
  EXPECT_EQ(error_of(call("PUT", "/vault", t, {{"blob", "b2"}, {"expected_version", 0}})), "vault_changed");
  ASSERT_TRUE(call("PUT", "/vault", t, {{"blob", "b2"}, {"expected_version", 1}}));
  // The next two writes are refused although they name the right version, 2. The third goes
  // through and makes version 3, so forced refusals leave the version alone.
  fake_.force_vault_changed(2);
  for (int i = 0; i < 2; ++i) EXPECT_EQ(error_of(call("PUT", "/vault", t, {{"blob", "b3"}, {"expected_version", 2}})), "vault_changed");
  ASSERT_TRUE(call("PUT", "/vault", t, {{"blob", "b3"}, {"expected_version", 2}}));
  EXPECT_EQ(fake_.vault("v@x.org")->version, 3);
  // The version is right this time, so the refusal is about the blob being a number.
  EXPECT_EQ(error_of(call("PUT", "/vault", t, {{"blob", 7}, {"expected_version", 3}})), "bad_request");
}

TEST_F(FakeServerTest, RecoveryAndAFreshStartByTheClock) {
  const std::string a = sign_in("r@x.org").at("token");
  ASSERT_TRUE(call("POST", "/vault/init", a, {{"blob", "b1"}, {"recovery_auth_hash", sha256_hex("old")}, {"recovery_sealed", "rs1"}}));
  ASSERT_TRUE(call("PUT", "/recovery", a, {{"recovery_auth_hash", sha256_hex("new")}, {"recovery_sealed", "rs2"}}));
  const std::string n = sign_in("r@x.org").at("token");
  // The server holds sha256 of the secret and is sent the secret itself. The PUT replaced the
  // first hash, so "old" no longer opens anything.
  EXPECT_EQ(error_of(call("POST", "/recovery", n, {{"auth", "old"}})), "wrong_recovery_key");
  EXPECT_EQ(*call("POST", "/recovery", n, {{"auth", "new"}}), (Json{{"recovery_sealed", "rs2"}}));

  const std::string late = sign_in("r@x.org").at("token");
  // Pinning the clock makes the due time exact: 48 * 3600 is 172800 seconds, so it falls at
  // 1'800'172'800.
  fake_.set_now(1'800'000'000);
  // This reply is an error by its code, yet it has an effect: the first request books the fresh
  // start, and later ones ask whether it is due.
  EXPECT_EQ(error_of(call("POST", "/vault/reset", late)), "fresh_booked");
  EXPECT_EQ(*fake_.reset_due("r@x.org"), 1'800'000'000 + 48 * 3600);
  EXPECT_EQ(call("GET", "/devices/self", late)->at("fresh_after"), 1'800'000'000 + 48 * 3600);
  // One second short still waits, and the next second is enough, so the due moment itself counts
  // as reached.
  fake_.advance(48 * 3600 - 1);
  EXPECT_EQ(error_of(call("POST", "/vault/reset", late)), "fresh_waiting");
  fake_.advance(1);
  ASSERT_TRUE(call("POST", "/vault/reset", late));
  EXPECT_FALSE(fake_.vault("r@x.org"));
  EXPECT_FALSE(fake_.recovery("r@x.org"));
  EXPECT_EQ(error_of(call("GET", "/devices", a)), "session_revoked") << "the old vault's devices are gone";
  // Three devices had signed in to this account before the reset.
  EXPECT_EQ(fake_.devices("r@x.org").size(), 1u);
}

TEST_F(FakeServerTest, LeavingEndsSessions) {
  auto one = sign_in("d@x.org");
  auto two = sign_in("d@x.org");
  const std::string t1 = one.at("token"), t2 = two.at("token");
  ASSERT_TRUE(call("DELETE", "/devices/" + std::to_string(two.at("device_id").get<std::int64_t>()), t1));
  // A token that once worked answers session_revoked; one never given out, or none at all, answers
  // signed_out.
  EXPECT_EQ(error_of(call("GET", "/devices", t2)), "session_revoked");
  EXPECT_EQ(error_of(call("GET", "/devices", "never-given")), "signed_out");
  EXPECT_EQ(error_of(call("GET", "/devices", "")), "signed_out");

  ASSERT_TRUE(call("POST", "/auth/start", "", {{"email", "d@x.org"}}));
  // A wrong code does not spend the right one, which still deletes the account on the next line.
  EXPECT_EQ(error_of(call("DELETE", "/account", t1, {{"code", "nope"}})), "wrong_code");
  ASSERT_TRUE(call("DELETE", "/account", t1, {{"code", *fake_.code_for("d@x.org")}}));
  EXPECT_FALSE(fake_.has_account("d@x.org"));
  EXPECT_EQ(error_of(call("GET", "/devices", t1)), "session_revoked");
  fake_.revoke(sign_in("e@x.org").at("token"));
  // The streamed text is evaluated only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(fake_.problems().empty()) << fake_.problems().front();
}

TEST_F(FakeServerTest, GoogleSignInsTakeOnlyWhatGoogleWouldAccept) {
  const Json google = {{"code", "g-code"}, {"code_verifier", "v"}, {"commitment", "c"}, {"device_name", "Mac"},
                       {"nonce", "n"}, {"redirect_uri", "http://127.0.0.1:5/callback"}, {"returns", Json::array()}};
  // Nothing has been allowed yet; the same request passes once allow_google has named its code.
  EXPECT_EQ(error_of(call("POST", "/auth/google", "", google)), "google_refused");
  fake_.allow_google("g-code", "G@x.org");
  auto r = call("POST", "/auth/google", "", google);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->at("email"), "g@x.org");
  EXPECT_EQ(error_of(call("POST", "/auth/google", "", google)), "google_refused") << "a code is good once";
  fake_.allow_google_proof("id-token", "p@x.org");
  auto proof = call("POST", "/auth/google-proof", "",
                    {{"commitment", "c"}, {"device_name", "Mac"}, {"id_token", "id-token"}, {"nonce", "n"}, {"returns", Json::array()}});
  ASSERT_TRUE(proof);
  EXPECT_EQ(proof->at("email"), "p@x.org");
  // Members are missing here, and that is answered as bad_request rather than google_refused.
  EXPECT_EQ(error_of(call("POST", "/auth/google-proof", "", {{"id_token", "id-token"}})), "bad_request");
  EXPECT_EQ(*call("GET", "/auth/options", ""), (Json{{"google_client_id", nullptr}}));
}

// The class passes itself to its base as the template argument, which lets the base read kUsers.
// One user is enough, because the only test calls next_user() once.
class CodeMailTest : public testing::DovecotSuite<CodeMailTest> {
 public:
  static constexpr int kUsers = 1;
};

TEST_F(CodeMailTest, EveryCodeArrivesInTheInbox) {
  const auto [user, password] = next_user();
  FakeAccountServer fake;
  // Must be set before /auth/start, since the mailer runs when a code is made.
  fake.on_code(testing::imap_code_mailer(server_->imap_port(), user, password));
  const auto client = *CloudClient::with_timeout(fake.base(), 10s);
  // This address is not the Dovecot user's: the code is filed under it, while the mail lands in
  // the mailbox the mailer was given.
  const Json body = {{"email", "me@example.org"}};
  ASSERT_TRUE(client.send("POST", "/auth/start", nullptr, &body));

  auto conn = ImapConnection::connect(imap::Endpoint{"127.0.0.1", server_->imap_port(), Security::Plain},
                                      Credential{user, user, password, Credential::Kind::Password}, false);
  ASSERT_TRUE(conn) << conn.error().message();
  auto inbox = conn->open_folder("INBOX");
  ASSERT_TRUE(inbox);
  // Nothing polls for the message, so it has to be in the inbox by the time /auth/start has been
  // answered.
  auto headers = conn->headers_from_position(1);
  ASSERT_TRUE(headers);
  ASSERT_EQ(headers->size(), 1u);
  EXPECT_EQ(parse::parse_headers(headers->at(0).header).subject, "Your Velmio sign-in code");
  auto bodies = conn->bodies({headers->at(0).uid});
  ASSERT_TRUE(bodies);
  const auto text = parse::parse_body(bodies->at(0).bytes).text;
  ASSERT_TRUE(text);
  // The full stop is part of the search, so the code must match to its last digit.
  EXPECT_NE(text->find("Your sign-in code is " + *fake.code_for("me@example.org") + "."), std::string::npos);
  // logout is called on an rvalue and uses up the connection, so it comes last.
  std::move(*conn).logout();
}

}  // namespace
}  // namespace velmio
