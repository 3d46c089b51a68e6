// Microsoft Graph access against the fake provider over HTTPS: the per-permission token grant and
// its rotated refresh token, sendMail, and a provider API's answer read as JSON.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "accounts/graph.h"
#include "base/base64.h"
#include "engine/engine.h"
#include "secrets/secrets.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "store/store.h"
#include "support/fake_provider.h"
#include "support/memory_secret_store.h"

namespace velmio {
namespace {

using testing::FakeProvider;
using testing::Form;

// A loopback port nothing listens on (bound, read and closed again).
std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

class GraphTest : public testing::FakeProviderSuite {
 protected:
  void SetUp() override {
    provider_->on_refresh = nullptr;
    provider_->on_api = nullptr;
    provider_->refresh_user = "ann@example.test";
    provider_->clear_api_requests();
    secrets_ = std::make_shared<testing::MemorySecretStore>();
    engine_ = testing::engine_trusting(*provider_, secrets_);
    engine_->with_mail_sign_in(provider_->config());
    account_ = testing::stored_account(*engine_, *secrets_, "ann@example.test", "microsoft", "outlook.office365.com",
                                       993, "rt-1");
  }

  std::string saved_secret() { return secrets_->items[secrets::account_secret(account_.id)]; }

  std::shared_ptr<testing::MemorySecretStore> secrets_;
  std::unique_ptr<Engine> engine_;
  Account account_;
};

TEST_F(GraphTest, ATokenPerPermissionFromTheSavedRefreshToken) {
  const int before = provider_->token_requests();
  for (int i = 0; i < 2; ++i) {
    auto token = accounts::graph_token_for(engine_->services(), account_, accounts::kGraphMailboxSettings);
    ASSERT_TRUE(token) << token.error().message();
    EXPECT_TRUE(token->starts_with("at-"));
  }
  EXPECT_EQ(provider_->token_requests(), before + 2) << "Graph tokens are never cached";
  EXPECT_EQ(provider_->token_forms().back(), (Form{{"grant_type", "refresh_token"},
                                                   {"refresh_token", "rt-1"},
                                                   {"scope", "https://graph.microsoft.com/MailboxSettings.ReadWrite"},
                                                   {"client_id", "client-123"}}));
  EXPECT_FALSE(engine_->sign_in().cached_token_for_testing(account_.id)) << "the mail token cache is left alone";
}

TEST_F(GraphTest, TokenGrantFailures) {
  struct Case {
    long status;
    std::string body;
    CoreError error;
  };
  const std::vector<Case> cases = {
      {401, R"({"error":"invalid_grant"})", CoreError::needs_sign_in("ann@example.test")},
      {400, "{}", CoreError::needs_sign_in("ann@example.test")},
      {500, "{}", CoreError::network("the sign-in service answered 500")},
      {200, "not json", CoreError::network("the sign-in service gave a bad answer")},
      {200, R"({"refresh_token":"rt-9"})", CoreError::network("the sign-in service gave a bad answer")},
      {200, R"({"access_token":"x"} trailing)", CoreError::network("the sign-in service gave a bad answer")},
      {200, R"([{"access_token":"x"}])", CoreError::network("the sign-in service gave a bad answer")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    provider_->on_refresh = [&](const Form&) { return FakeProvider::Answer{c.status, c.body}; };
    auto token = accounts::graph_token_for(engine_->services(), account_, accounts::kGraphMailSend);
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error(), c.error);
    EXPECT_EQ(saved_secret(), "rt-1");
  }
  EXPECT_EQ(CoreError::needs_sign_in("ann@example.test").message(), "ann@example.test needs you to sign in again.");

  // No saved refresh token: sign in again, without asking the provider.
  provider_->on_refresh = nullptr;
  ASSERT_TRUE(secrets_->remove(secrets::account_secret(account_.id)));
  const int before = provider_->token_requests();
  EXPECT_EQ(accounts::graph_token_for(engine_->services(), account_, accounts::kGraphMailSend).error(),
            CoreError::needs_sign_in("ann@example.test"));
  EXPECT_EQ(provider_->token_requests(), before);
  // A secret store that can't be read answers as it does.
  secrets_->fail_reads = true;
  EXPECT_EQ(accounts::graph_token_for(engine_->services(), account_, accounts::kGraphMailSend).error(),
            testing::MemorySecretStore::read_error());
}

TEST_F(GraphTest, ARotatedRefreshTokenIsSavedOnlyWhenItDiffers) {
  std::string members;
  provider_->on_refresh = [&](const Form&) { return FakeProvider::Answer{200, provider_->token_body("ann@example.test", members)}; };
  const int writes = secrets_->writes;
  ASSERT_TRUE(accounts::graph_token_for(engine_->services(), account_, accounts::kGraphMailSend));
  members = R"("refresh_token":"rt-1")";
  ASSERT_TRUE(accounts::graph_token_for(engine_->services(), account_, accounts::kGraphMailSend));
  EXPECT_EQ(secrets_->writes, writes) << "no refresh token, or the same one: nothing written";

  members = R"("refresh_token":"rt-2")";
  ASSERT_TRUE(accounts::graph_token_for(engine_->services(), account_, accounts::kGraphMailSend));
  EXPECT_EQ(secrets_->writes, writes + 1);
  EXPECT_EQ(saved_secret(), "rt-2");

  // A failed save fails the call.
  members = R"("refresh_token":"rt-3")";
  secrets_->fail_writes = true;
  EXPECT_EQ(accounts::graph_token_for(engine_->services(), account_, accounts::kGraphMailSend).error(),
            testing::MemorySecretStore::write_error());
}

TEST_F(GraphTest, AnAccountRemovalDuringTheGrantWins) {
  // The removal's first steps run while the grant is out: the rotated token must not bring the
  // secret back.
  provider_->on_refresh = [&](const Form&) {
    engine_->sign_in().drop_token_if_free(account_.id);
    EXPECT_TRUE(secrets_->remove(secrets::account_secret(account_.id)));
    return FakeProvider::Answer{200, provider_->token_body("ann@example.test", R"("refresh_token":"rt-2")")};
  };
  auto token = accounts::graph_token_for(engine_->services(), account_, accounts::kGraphMailSend);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), CoreError::not_found("account"));
  EXPECT_FALSE(secrets_->items.contains(secrets::account_secret(account_.id)));

  // A later grant for a new account with the same id is not held back by the old removal.
  ASSERT_TRUE(secrets_->set(secrets::account_secret(account_.id), "rt-1"));
  provider_->on_refresh = [&](const Form&) {
    return FakeProvider::Answer{200, provider_->token_body("ann@example.test", R"("refresh_token":"rt-5")")};
  };
  ASSERT_TRUE(accounts::graph_token_for(engine_->services(), account_, accounts::kGraphMailSend));
  EXPECT_EQ(saved_secret(), "rt-5");
}

TEST_F(GraphTest, SendMailPostsTheWholeMessageInBase64) {
  // Long enough that a line-wrapping encoder would break it.
  const std::string message = "From: ann@example.test\r\nBcc: carl@example.test\r\nSubject: Hi\r\n\r\n" +
                              std::string(200, 'x') + "\r\n\xc3\xa9\r\n";
  ASSERT_TRUE(accounts::graph_send(engine_->services(), account_, message));
  EXPECT_EQ(provider_->token_forms().back().at("scope"), "https://graph.microsoft.com/Mail.Send");
  const auto requests = provider_->api_requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/v1.0/me/sendMail");
  EXPECT_TRUE(r.authorization.starts_with("Bearer at-")) << r.authorization;
  EXPECT_EQ(r.content_type, "text/plain");
  EXPECT_EQ(r.body.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(base64::decode(r.body), message);
}

TEST_F(GraphTest, SendMailRefusals) {
  provider_->on_api = [](const FakeProvider::ApiRequest&) { return FakeProvider::Answer{403, R"({"error":{}})"}; };
  EXPECT_EQ(accounts::graph_send(engine_->services(), account_, "x").error(),
            CoreError::invalid("Microsoft didn't accept that (error 403)."));
  // A token refusal comes first and nothing is posted.
  provider_->clear_api_requests();
  provider_->on_refresh = [](const Form&) { return FakeProvider::Answer{401, "{}"}; };
  EXPECT_EQ(accounts::graph_send(engine_->services(), account_, "x").error(), CoreError::needs_sign_in("ann@example.test"));
  EXPECT_TRUE(provider_->api_requests().empty());
}

TEST_F(GraphTest, ProviderAnswersAsJson) {
  struct Case {
    long status;
    std::string body;
    Result<Json> expected;
  };
  const std::vector<Case> cases = {
      {200, R"({"status":"disabled"})", Json{{"status", "disabled"}}},
      {204, "", Json(nullptr)},
      {200, "not json", Json(nullptr)},
      {401, "{}", fail(CoreError::needs_sign_in("ann@example.test"))},
      {403, "{}", fail(CoreError::needs_sign_in("ann@example.test"))},
      {500, "{}", fail(CoreError::invalid("Your provider didn't accept that (error 500)."))},
      {302, "", fail(CoreError::invalid("Your provider didn't accept that (error 302)."))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    provider_->on_api = [&](const FakeProvider::ApiRequest&) { return FakeProvider::Answer{c.status, c.body}; };
    http::Request request{.method = "PATCH", .url = provider_->config().graph_settings_url, .body = "{}"};
    request.headers = {accounts::bearer("at-x")};
    EXPECT_EQ(accounts::reply_json(engine_->services(), request, account_), c.expected);
  }
  EXPECT_EQ(provider_->api_requests().back().authorization, "Bearer at-x");

  // No connection: the HTTP client's words as a network error.
  http::Request nowhere{.url = "https://127.0.0.1:" + std::to_string(closed_port()) + "/v1.0/me/mailboxSettings"};
  auto r = accounts::reply_json(engine_->services(), nowhere, account_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Network);
}

}  // namespace
}  // namespace velmio
