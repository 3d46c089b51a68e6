// Account credentials and the access-token cache (Engine::password) against a fake token endpoint
// over HTTPS, and account connection (Engine::connect_account) against a throw-away Dovecot that
// checks XOAUTH2 tokens with that fake provider.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "accounts/accounts.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "imap/connection.h"
#include "net/net.h"
#include "secrets/secrets.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "store/store.h"
#include "support/dovecot_fixture.h"
#include "support/fake_provider.h"
#include "support/memory_secret_store.h"

namespace velmio {
namespace {

using testing::FakeProvider;
using testing::Form;

constexpr std::int64_t kStart = 1'800'000'000;

class TokensTest : public testing::ProviderSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dovecot_->ok()) << dovecot_->error();
    provider_->on_refresh = nullptr;
    provider_->refresh_user = "ann@example.test";
    secrets_ = std::make_shared<testing::MemorySecretStore>();
    engine_ = testing::engine_trusting(*provider_, secrets_);
    engine_->with_mail_sign_in(provider_->config())
        .with_seams_for_testing({.connect = testing::local_mailbox(*dovecot_),
                                 .clock = [this] { return testing::unix_time(now_.load()); }});
  }

  // A stored account with its secret; auth "microsoft" unless told otherwise.
  Account add_account(const std::string& email, const std::string& auth = "microsoft",
                      const std::string& secret = "rt-1") {
    return testing::stored_account(*engine_, *secrets_, email, auth, "127.0.0.1", dovecot_->imap_port(), secret);
  }

  std::shared_ptr<testing::MemorySecretStore> secrets_;
  std::unique_ptr<Engine> engine_;
  std::atomic<std::int64_t> now_{kStart};
};


TEST_F(TokensTest, ACachedTokenServesUntilSixtySecondsAreLeft) {
  const Account a = add_account("ann@example.test");
  const int before = provider_->token_requests();
  auto first = engine_->password(a.id);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(provider_->token_requests(), before + 1);
  // The renewal form: the refresh token, the mail scopes (the configuration has other services'
  // scopes too) and the client id, no client secret.
  const Form form = provider_->token_forms().back();
  EXPECT_EQ(form, (Form{{"grant_type", "refresh_token"},
                        {"refresh_token", "rt-1"},
                        {"scope", provider_->config().scope},
                        {"client_id", "client-123"}}));
  EXPECT_EQ(engine_->sign_in().cached_token_for_testing(a.id)->second, kStart + 3600);

  now_ = kStart + 3600 - 61;
  EXPECT_EQ(*engine_->password(a.id), *first);
  EXPECT_EQ(provider_->token_requests(), before + 1);

  now_ = kStart + 3600 - 60;
  auto renewed = engine_->password(a.id);
  ASSERT_TRUE(renewed);
  EXPECT_NE(*renewed, *first);
  EXPECT_EQ(provider_->token_requests(), before + 2);
}

TEST_F(TokensTest, LifetimesFromTheAnswer) {
  struct Case {
    std::string members;
    std::int64_t expires_at;
    bool next_call_renews;
  };
  const std::vector<Case> cases = {
      {"", kStart + 3600, false},                    // no expires_in: an hour
      {R"("expires_in":60)", kStart + 60, true},     // cached, but too short to hand out again
      {R"("expires_in":61)", kStart + 61, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.members);
    SetUp();
    const Account a = add_account("ann@example.test");
    provider_->on_refresh = [&](const Form&) { return FakeProvider::Answer{200, provider_->token_body("ann@example.test", c.members)}; };
    ASSERT_TRUE(engine_->password(a.id));
    EXPECT_EQ(engine_->sign_in().cached_token_for_testing(a.id)->second, c.expires_at);
    const int before = provider_->token_requests();
    ASSERT_TRUE(engine_->password(a.id));
    EXPECT_EQ(provider_->token_requests(), before + (c.next_call_renews ? 1 : 0));
  }
}

TEST_F(TokensTest, ARefreshTokenIsStoredOnlyWhenItChanges) {
  const Account a = add_account("ann@example.test");
  std::string next_refresh = "rt-1";
  provider_->on_refresh = [&](const Form&) {
    return FakeProvider::Answer{
        200, provider_->token_body("ann@example.test", R"("expires_in":10,"refresh_token":")" + next_refresh + "\"")};
  };
  const int writes = secrets_->writes;
  ASSERT_TRUE(engine_->password(a.id));
  EXPECT_EQ(secrets_->writes, writes) << "the same refresh token is not written again";

  next_refresh = "rt-2";
  ASSERT_TRUE(engine_->password(a.id));  // 10 s lifetime: renewed at once
  EXPECT_EQ(secrets_->writes, writes + 1);
  EXPECT_EQ(secrets_->items[secrets::account_secret(a.id)], "rt-2");

  // A new refresh token that cannot be kept fails the call and caches nothing new.
  next_refresh = "rt-3";
  const auto cached = engine_->sign_in().cached_token_for_testing(a.id);
  secrets_->fail_writes = true;
  auto refused = engine_->password(a.id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), testing::MemorySecretStore::write_error());
  EXPECT_EQ(engine_->sign_in().cached_token_for_testing(a.id), cached);
}

TEST_F(TokensTest, TokenEndpointRefusalsAndBadAnswers) {
  struct Case {
    long status;
    std::string body;
    CoreError error;
    std::string log;
  };
  const std::vector<Case> cases = {
      {400, R"({"error":"invalid_grant","error_description":"The refresh token has expired."})",
       CoreError::needs_sign_in("ann@example.test"),
       "ann@example.test: sign-in renewal refused (400): invalid_grant The refresh token has expired.\n"},
      {401, "not json", CoreError::needs_sign_in("ann@example.test"), "ann@example.test: sign-in renewal refused (401): ? \n"},
      {401, R"({"error":7})", CoreError::needs_sign_in("ann@example.test"), "ann@example.test: sign-in renewal refused (401): ? \n"},
      {503, "{}", CoreError::network("the sign-in service answered 503"), ""},
      {302, "", CoreError::network("the sign-in service answered 302"), ""},
      {200, "{}", CoreError::network("the sign-in service gave a bad answer"), ""},
      {200, R"({"access_token":5})", CoreError::network("the sign-in service gave a bad answer"), ""},
      {200, R"({"access_token":"x","expires_in":"soon"})", CoreError::network("the sign-in service gave a bad answer"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    SetUp();
    const Account a = add_account("ann@example.test");
    provider_->on_refresh = [&](const Form&) { return FakeProvider::Answer{c.status, c.body}; };
    ::testing::internal::CaptureStderr();
    auto r = engine_->password(a.id);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(log, c.log);
    EXPECT_EQ(log.find("rt-1"), std::string::npos) << "the refresh token is never logged";
    EXPECT_FALSE(engine_->sign_in().cached_token_for_testing(a.id));
  }
  EXPECT_EQ(CoreError::needs_sign_in("ann@example.test").message(), "ann@example.test needs you to sign in again.");
}

TEST_F(TokensTest, MissingSecretsAndConfigurations) {
  // Password accounts get their password; no token endpoint is asked.
  const Account pw = add_account("bob@example.test", "password", "bob-password");
  EXPECT_EQ(*engine_->password(pw.id), "bob-password");

  // A missing secret is reported first, even with a current token cached and for an unknown id.
  const Account a = add_account("ann@example.test");
  ASSERT_TRUE(engine_->password(a.id));
  ASSERT_TRUE(secrets_->remove(secrets::account_secret(a.id)));
  for (std::int64_t id : {a.id, std::int64_t{999}}) {
    auto r = engine_->password(id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Could not use the system keyring: The password for this account is missing.");
  }
  // A secret-store failure comes back as it is.
  secrets_->fail_reads = true;
  EXPECT_EQ(engine_->password(a.id).error(), testing::MemorySecretStore::read_error());
  secrets_->fail_reads = false;

  // A provider without a configuration in this build.
  const Account g = add_account("gail@example.test", "google");
  const int before = provider_->token_requests();
  ::testing::internal::CaptureStderr();
  auto r = engine_->password(g.id);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "gail@example.test: no google sign-in in this build\n");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::needs_sign_in("gail@example.test"));
  EXPECT_EQ(provider_->token_requests(), before);
}

TEST_F(TokensTest, RenewalsRunOneAtATime) {
  const Account a = add_account("ann@example.test");
  provider_->on_refresh = [&](const Form&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return FakeProvider::Answer{200, provider_->token_body("ann@example.test", "")};
  };
  const int before = provider_->token_requests();
  Result<std::string> first = fail(CoreError::offline()), second = fail(CoreError::offline());
  std::thread t1([&] { first = engine_->password(a.id); });
  std::thread t2([&] { second = engine_->password(a.id); });
  t1.join();
  t2.join();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(provider_->token_requests(), before + 1);
}

// An account id can be reused after a removal; the removed account's token must not serve the
// new one, also when a renewal for the removed one was still out while it was removed.
TEST_F(TokensTest, ARemovedAccountsTokenNeverServesAnother) {
  const Account a = add_account("ann@example.test");
  const std::string old_token = *engine_->password(a.id);

  // The account's removal drops its entry.
  engine_->sign_in().drop_token_if_free(a.id);
  EXPECT_FALSE(engine_->sign_in().cached_token_for_testing(a.id));

  // An entry left behind (a busy cache at removal) is not used for the next account of that id.
  ASSERT_TRUE(engine_->password(a.id));
  ASSERT_TRUE(store::delete_account(engine_->store(), a.id));
  const Account b = add_account("bob@example.test");
  ASSERT_EQ(b.id, a.id) << "this store reuses the id";
  provider_->refresh_user = "bob@example.test";
  const int before = provider_->token_requests();
  auto bobs = engine_->password(b.id);
  ASSERT_TRUE(bobs);
  EXPECT_EQ(provider_->token_requests(), before + 1);
  EXPECT_NE(*bobs, old_token);

  // A renewal in flight while the account goes: the cache is busy, so the removal leaves it; the
  // renewal then finds the account gone and neither caches its token nor restores its secret.
  engine_->forget_token(b.id);
  std::atomic<bool> in_flight{false}, removed{false};
  provider_->on_refresh = [&](const Form&) {
    in_flight = true;
    while (!removed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return FakeProvider::Answer{200, provider_->token_body("bob@example.test", R"("refresh_token":"rt-new")")};
  };
  Result<std::string> late = fail(CoreError::offline());
  std::thread renewal([&] { late = engine_->password(b.id); });
  while (!in_flight) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(store::delete_account(engine_->store(), b.id));
  ASSERT_TRUE(secrets_->remove(secrets::account_secret(b.id)));
  engine_->sign_in().drop_token_if_free(b.id);  // returns at once although the renewal holds the cache
  removed = true;
  renewal.join();
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), CoreError::not_found("account"));
  EXPECT_FALSE(engine_->sign_in().cached_token_for_testing(b.id));
  EXPECT_FALSE(secrets_->items.count(secrets::account_secret(b.id)));
}

// A renewal whose answer comes while remove_account runs (its secret already gone, the account row
// not yet) must not write the rotated refresh token back: removal wins.
TEST_F(TokensTest, ARenewalFinishingDuringRemovalNeverRestoresTheSecret) {
  // Removing the account's secret lets the renewal answer, and waits (a while at most) until it
  // is done before the removal goes on.
  class PausingSecrets final : public testing::MemorySecretStore {
   public:
    std::atomic<bool> secret_removed{false}, renewal_done{false};
    Result<void> remove(std::string_view name) override {
      auto r = MemorySecretStore::remove(name);
      if (name == secrets::account_secret(account_id)) {
        secret_removed = true;
        for (int i = 0; i < 400 && !renewal_done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      return r;
    }
    std::int64_t account_id = 0;
  };
  auto pausing = std::make_shared<PausingSecrets>();
  auto store = Store::open_in_memory();
  ASSERT_TRUE(store);
  Engine engine(std::move(*store), pausing);
  http::ClientOptions o;
  o.tls.extra_ca_pem = provider_->ca_pem();
  o.time_limit = std::chrono::seconds(10);
  engine.sign_in().with_plain_http_for_testing(o);
  engine.with_mail_sign_in(provider_->config())
      .with_seams_for_testing({.clock = [this] { return testing::unix_time(now_.load()); }});
  auto a = store::insert_account(engine.store(), "ann@example.test", "Ann", "127.0.0.1", dovecot_->imap_port(),
                                 Security::Plain, "ann@example.test");
  ASSERT_TRUE(a);
  a->auth = "microsoft";
  ASSERT_TRUE(store::save_account(engine.store(), *a));
  pausing->account_id = a->id;
  ASSERT_TRUE(pausing->set(secrets::account_secret(a->id), "rt-1"));

  std::atomic<bool> in_flight{false};
  provider_->on_refresh = [&](const Form&) {
    in_flight = true;
    while (!pausing->secret_removed) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return FakeProvider::Answer{200, provider_->token_body("ann@example.test", R"("refresh_token":"rt-rotated")")};
  };
  Result<std::string> renewed = fail(CoreError::offline());
  std::thread renewal([&] {
    renewed = engine.password(a->id);
    pausing->renewal_done = true;
  });
  while (!in_flight) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto removed = accounts::remove_account(engine.services(), a->id);
  renewal.join();
  ASSERT_TRUE(removed) << removed.error().message();
  EXPECT_FALSE(renewed);
  EXPECT_FALSE(pausing->items.count(secrets::account_secret(a->id))) << "the removed account's secret came back";
}

// ---------------------------------------------------------------- account connection

TEST_F(TokensTest, AProviderTokenTheServerRefusesIsRenewedNextTime) {
  const Account a = add_account("ann@example.test");
  auto first = engine_->connect_account(a.id);
  ASSERT_TRUE(first) << first.error().message() << "\n" << dovecot_->log();
  std::move(*first).logout();
  const std::string token = engine_->sign_in().cached_token_for_testing(a.id)->first;

  provider_->revoke(token);  // still valid for an hour as far as the cache knows
  ::testing::internal::CaptureStderr();
  auto refused = engine_->connect_account(a.id);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CoreError::needs_sign_in("ann@example.test"));
  EXPECT_EQ(log.find(token), std::string::npos) << "the token is never logged";
  EXPECT_FALSE(engine_->sign_in().cached_token_for_testing(a.id));

  const int before = provider_->token_requests();
  auto again = engine_->connect_account(a.id);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(provider_->token_requests(), before + 1);
  EXPECT_TRUE(again->select_folder("INBOX"));
  std::move(*again).logout();
}

TEST_F(TokensTest, TheConnectorKeepsATokenToItsProvidersServers) {
  // The real connection this time, so the connector's own rules run: both refuse before any
  // network step, the unencrypted-remote rule ahead of the provider rule.
  Seams real_connection = engine_->seams();
  real_connection.connect = nullptr;
  engine_->with_seams_for_testing(real_connection);
  struct Case {
    std::string_view name, host, text;
  };
  const Case cases[] = {
      {"a provider token to a host that is not the provider's", "127.0.0.1",
       "This inbox signs in through its provider, so it only connects to the provider's own servers."},
      {"an unencrypted remote host, whatever the provider", "imap.example.com",
       "Unencrypted connections are only allowed to this computer."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Account a = add_account("ann@example.test");
    a.imap_host = std::string(c.host);
    ASSERT_TRUE(store::save_account(engine_->store(), a));
    auto r = engine_->connect_account(a.id);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::Invalid);
    EXPECT_EQ(r.error().text(), c.text);
    ASSERT_TRUE(store::delete_account(engine_->store(), a.id));
  }
}

TEST_F(TokensTest, APasswordTheServerRefusesLeavesTheCacheAlone) {
  // The account had a provider token cached before it became a password account.
  Account a = add_account("bob@example.test");
  provider_->refresh_user = "bob@example.test";
  ASSERT_TRUE(engine_->password(a.id));
  const auto cached = engine_->sign_in().cached_token_for_testing(a.id);
  a.auth = "password";
  ASSERT_TRUE(store::save_account(engine_->store(), a));
  ASSERT_TRUE(secrets_->set(secrets::account_secret(a.id), "wrong-password"));

  ::testing::internal::CaptureStderr();
  auto r = engine_->connect_account(a.id);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::auth());
  EXPECT_EQ(log.find("wrong-password"), std::string::npos);
  EXPECT_EQ(engine_->sign_in().cached_token_for_testing(a.id), cached);

  ASSERT_TRUE(secrets_->set(secrets::account_secret(a.id), "bob-password"));
  auto good = engine_->connect_account(a.id);
  ASSERT_TRUE(good) << good.error().message();
  std::move(*good).logout();
}

TEST_F(TokensTest, AnUnknownAccountIsNotFoundWithoutReadingSecrets) {
  secrets_->fail_reads = true;  // a read would answer with the keyring's error
  auto r = engine_->connect_account(4242);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Not found: account");
}

}  // namespace
}  // namespace velmio
