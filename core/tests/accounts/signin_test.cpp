// Mail OAuth sign-in end to end: a fake HTTPS provider that checks PKCE S256, a browser played by
// the URL opener hook, the loopback listener, and a throw-away Dovecot that accepts the issued
// access tokens over XOAUTH2. Plus the listener on its own, the identity-token reader, and the
// setup screen's questions ("find_provider", "sign_in_providers") through Engine::call.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "accounts/signin.h"
#include "engine/engine.h"
#include "imap/connection.h"
#include "net/net.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "signin/redirect.h"
#include "store/accounts.h"
#include "store/store.h"
#include "support/dovecot_fixture.h"
#include "support/fake_provider.h"
#include "support/memory_secret_store.h"

namespace velmio {
namespace {

using testing::Browser;
using testing::FakeProvider;
using testing::Form;

int connect_local(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint16_t port_of(const std::string& listener) {
  return static_cast<std::uint16_t>(std::stoi(listener.substr(listener.rfind(':') + 1)));
}

class SignInTest : public testing::ProviderSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dovecot_->ok()) << dovecot_->error();
    provider_->on_code = nullptr;
    provider_->code_user = "ann@example.test";
    provider_->refuse = false;
    engine_ = make_engine(true);
  }
  void TearDown() override { browser_.join(); }

  std::unique_ptr<Engine> make_engine(bool with_opener, std::optional<MailSignIn> config = std::nullopt) {
    auto store = Store::open_in_memory();
    EXPECT_TRUE(store);
    secrets_ = std::make_shared<testing::MemorySecretStore>();
    Host host;
    if (with_opener) {
      host.url_opener = [this](std::string_view address) -> Result<void> {
        opened_ = std::string(address);
        ++opens_;
        if (play_browser_) browser_.open(opened_, provider_->ca_pem(), before_redirect_);
        return {};
      };
    }
    auto engine = std::make_unique<Engine>(std::move(*store), secrets_, std::move(host));
    http::ClientOptions o;
    o.tls.extra_ca_pem = provider_->ca_pem();
    o.time_limit = std::chrono::seconds(10);
    engine->sign_in().with_plain_http_for_testing(o).with_limits_for_testing(std::chrono::seconds(20), {});
    engine->with_mail_sign_in(config.value_or(provider_->config()))
        .with_seams_for_testing({.connect = testing::local_mailbox(*dovecot_),
                                 .clock = [] { return testing::unix_time(1'800'000'000); }});
    return engine;
  }

  std::vector<Account> accounts() { return *store::list_accounts(engine_->store()); }

  std::shared_ptr<testing::MemorySecretStore> secrets_;
  std::unique_ptr<Engine> engine_;
  Browser browser_;
  bool play_browser_ = true;
  std::function<void(const std::string&)> before_redirect_;
  std::string opened_;
  std::atomic<int> opens_{0};
};


TEST_F(SignInTest, TheWholeFlowAddsTheAccountNamedByTheIdentityToken) {
  auto answer = engine_->call("mail_sign_in", Json{{"email", " someone@else.test "}, {"provider", "microsoft"}});
  ASSERT_TRUE(answer) << answer.error().message() << "\n" << dovecot_->log();
  browser_.join();

  // The address comes from the identity token, not from what was typed.
  const auto all = accounts();
  ASSERT_EQ(all.size(), 1u);
  const Account& a = all[0];
  EXPECT_EQ((*answer)["id"], a.id);
  EXPECT_EQ(a.email, "ann@example.test");
  EXPECT_EQ(a.display_name, "ann@example.test");
  EXPECT_EQ(a.username, "ann@example.test");
  EXPECT_EQ(a.auth, "microsoft");
  const MailSignIn ms = provider_->config();
  EXPECT_EQ(a.imap_host, ms.imap_host);
  EXPECT_EQ(a.imap_port, 993);
  EXPECT_EQ(a.security, Security::Tls);
  EXPECT_EQ(a.smtp_host, ms.smtp_host);
  EXPECT_EQ(a.smtp_port, 587);
  EXPECT_EQ(a.smtp_security, SmtpSecurity::Starttls);
  EXPECT_EQ(secrets_->items[secrets::account_secret(a.id)], "rt-from-code");
  const auto cached = engine_->sign_in().cached_token_for_testing(a.id);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->second, 1'800'000'000 + 3600);

  // The authorization request: every scope in the browser, PKCE S256, the typed address as hint.
  const Form q = provider_->authorize_queries().back();
  EXPECT_EQ(q.at("client_id"), "client-123");
  EXPECT_TRUE(q.at("redirect_uri").starts_with("http://localhost:"));
  EXPECT_EQ(q.at("response_type"), "code");
  EXPECT_EQ(q.at("scope"), ms.scope + " " + *ms.more_scopes);
  EXPECT_EQ(q.at("state").size(), 32u);
  EXPECT_EQ(q.at("code_challenge_method"), "S256");
  EXPECT_EQ(q.at("login_hint"), "someone@else.test");
  EXPECT_EQ(q.at("prompt"), "select_account");
  EXPECT_FALSE(q.count("nonce"));
  EXPECT_TRUE(opened_.starts_with(ms.authorize_url + "?client_id=client-123&redirect_uri=http%3A%2F%2Flocalhost%3A"))
      << opened_;

  // The code exchange: the verifier whose challenge was sent, the mail scopes only.
  const Form t = provider_->token_forms().back();
  EXPECT_EQ(t.at("grant_type"), "authorization_code");
  EXPECT_EQ(t.at("redirect_uri"), q.at("redirect_uri"));
  EXPECT_EQ(t.at("code_verifier").size(), 64u);
  EXPECT_EQ(t.at("scope"), ms.scope);
  EXPECT_EQ(t.at("client_id"), "client-123");

  const auto visit = browser_.redirect_visit();
  ASSERT_TRUE(visit);
  EXPECT_EQ(visit->status, 200);
  EXPECT_NE(visit->body.find("All done"), std::string::npos);
}

TEST_F(SignInTest, AnExistingPasswordAccountBecomesAProviderAccount) {
  auto old = store::insert_account(engine_->store(), "Ann@Example.test", "Ann Smith", "127.0.0.1", 143, Security::Plain,
                                   "ann");
  ASSERT_TRUE(old);
  ASSERT_TRUE(secrets_->set(secrets::account_secret(old->id), "ann-password"));

  auto a = accounts::mail_sign_in(engine_->services(), "", "microsoft");  // no hint: the token names the account
  ASSERT_TRUE(a) << a.error().message();
  EXPECT_FALSE(provider_->authorize_queries().back().count("login_hint"));
  EXPECT_EQ(a->id, old->id);
  EXPECT_EQ(a->sync_id, old->sync_id);
  EXPECT_EQ(a->email, "Ann@Example.test");
  EXPECT_EQ(a->display_name, "Ann Smith");
  EXPECT_EQ(a->auth, "microsoft");
  EXPECT_EQ(a->username, "ann@example.test");
  EXPECT_EQ(a->imap_host, provider_->config().imap_host);
  EXPECT_EQ(accounts().size(), 1u);
  EXPECT_EQ(secrets_->items[secrets::account_secret(a->id)], "rt-from-code");
}

// The conversion writes only the sign-in's columns: the preferences page saving while the sign-in
// waits for the mailbox keeps its edit.
TEST_F(SignInTest, AConversionKeepsAPreferencesSaveMadeMeanwhile) {
  auto old = store::insert_account(engine_->store(), "ann@example.test", "Ann Smith", "127.0.0.1", 143, Security::Plain,
                                   "ann");
  ASSERT_TRUE(old);
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> first{true};
  engine_->with_seams_for_testing(
      {.connect = [&, real = testing::local_mailbox(*dovecot_)](const Account& a,
                                                                const Seams::Secret& secret) -> Result<ImapConnection> {
         if (first.exchange(false)) {
           entered.set_value();
           release.get_future().wait();
         }
         return real(a, secret);
       },
       .clock = [] { return testing::unix_time(1'800'000'000); }});
  auto signing_in = std::async(std::launch::async, [&] {
    return engine_->call("mail_sign_in", Json{{"email", "ann@example.test"}, {"provider", "microsoft"}});
  });
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);

  AccountPrefs prefs = old->prefs;
  prefs.label = "Saved meanwhile";
  auto saved = engine_->call("update_account_prefs", Json{{"account_id", old->id}, {"prefs", to_json(prefs)}});
  ASSERT_TRUE(saved) << saved.error().message();
  auto renamed = engine_->call("update_account_settings", Json{{"account_id", old->id}, {"display_name", "Ann S."}});
  ASSERT_TRUE(renamed) << renamed.error().message();
  release.set_value();
  auto a = signing_in.get();
  ASSERT_TRUE(a) << a.error().message();
  browser_.join();

  const Account back = *store::account(engine_->store(), old->id);
  EXPECT_EQ(back.auth, "microsoft");
  EXPECT_EQ(back.imap_host, provider_->config().imap_host);
  EXPECT_EQ(back.prefs.label, "Saved meanwhile");
  EXPECT_EQ(back.display_name, "Ann S.");
  EXPECT_GT(back.settings_updated_at, 1'700'000'000) << "stamped by the conversion";
}

TEST_F(SignInTest, FailuresAfterTheBrowserLeaveNoTrace) {
  struct Case {
    std::string name;
    std::function<FakeProvider::Answer(const Form&)> on_code;
    std::string email;
    CoreError error;
  };
  auto body = [](const std::string& members) {
    return [members](const Form&) { return FakeProvider::Answer{200, provider_->token_body("ann@example.test", members)}; };
  };
  const std::string nobody = testing::identity_token(R"({"email":"not-an-address","preferred_username":"ann"})");
  const std::vector<Case> cases = {
      {"refused exchange", [](const Form&) { return FakeProvider::Answer{400, R"({"error":"invalid_grant"})"}; }, "",
       CoreError::invalid("The sign-in didn't finish. Please try again.")},
      {"unreadable answer", [](const Form&) { return FakeProvider::Answer{200, "<html>"}; }, "",
       CoreError::invalid("The sign-in didn't finish. Please try again.")},
      {"no refresh token", body(R"("expires_in":3600)"), "ann@example.test",
       CoreError::invalid("The provider didn't give lasting access. Please try again.")},
      {"no address anywhere", body(R"("refresh_token":"rt","id_token":")" + nobody + "\""), "",
       CoreError::invalid("The provider didn't say which account that was. Please try again.")},
      {"mailbox refuses the token", [](const Form&) { return FakeProvider::Answer{200, R"({"access_token":"forged","refresh_token":"rt"})"}; },
       "ann@example.test", CoreError::needs_sign_in("ann@example.test")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    provider_->on_code = c.on_code;
    ::testing::internal::CaptureStderr();
    auto r = accounts::mail_sign_in(engine_->services(), c.email, "microsoft");
    const std::string log = ::testing::internal::GetCapturedStderr();
    browser_.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(log.find("forged"), std::string::npos) << "tokens are never logged";
    EXPECT_TRUE(accounts().empty());
    EXPECT_TRUE(secrets_->items.empty());
  }
  // An authorization address that does not parse.
  MailSignIn broken = provider_->config();
  broken.authorize_url = "not an address";
  engine_ = make_engine(true, broken);
  EXPECT_EQ(accounts::mail_sign_in(engine_->services(), "", "microsoft").error(),
            CoreError::invalid("Could not prepare the sign-in. Please try again."));
  EXPECT_EQ(opens_, 5);
}

TEST_F(SignInTest, RefusalsBeforeTheBrowserOpens) {
  EXPECT_EQ(accounts::mail_sign_in(engine_->services(), "ann", "microsoft").error(),
            CoreError::invalid("Enter a valid email address."));
  EXPECT_EQ(accounts::mail_sign_in(engine_->services(), "ann@example.test", "google").error(),
            CoreError::invalid("Signing in with this provider isn't set up yet."));
  engine_ = make_engine(false);
  EXPECT_EQ(accounts::mail_sign_in(engine_->services(), "ann@example.test", "microsoft").error(),
            CoreError::invalid("This app can't open a browser."));
  EXPECT_EQ(opens_, 0);
}

TEST_F(SignInTest, TheProvidersErrorPageEndsTheSignInAsCancelled) {
  provider_->refuse = true;
  auto r = accounts::mail_sign_in(engine_->services(), "ann@example.test", "microsoft");
  browser_.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), signin::cancelled());
  EXPECT_EQ(r.error().to_json_text(), R"({"code":"cancelled","message":"Sign-in was cancelled."})");
  const auto visit = browser_.redirect_visit();
  ASSERT_TRUE(visit);
  EXPECT_EQ(visit->status, 200);
  EXPECT_NE(visit->body.find("Sign-in stopped"), std::string::npos);
  EXPECT_TRUE(accounts().empty());
}

// Stray requests (the tab icon, a wrong state, a POST) and an idle connection that never sends
// anything: none of them ends or holds up the wait. The per-connection limit is made long here, so
// the sign-in only finishes in time when connections are read side by side.
TEST_F(SignInTest, StrayAndIdleConnectionsDoNotStopTheRedirect) {
  engine_->sign_in().with_limits_for_testing(std::chrono::seconds(15), {.read_limit = std::chrono::seconds(60)});
  int idle = -1;
  std::string favicon, wrong_state, posted;
  before_redirect_ = [&](const std::string& listener) {
    const auto port = port_of(listener);
    idle = connect_local(port);
    favicon = testing::raw_exchange(port, "GET /favicon.ico HTTP/1.1\r\nHost: localhost\r\n\r\n");
    wrong_state = testing::raw_exchange(port, "GET /?state=nope&code=stolen HTTP/1.1\r\n\r\n");
    posted = testing::raw_exchange(port, "POST /?state=x HTTP/1.1\r\n\r\n");
  };
  auto r = accounts::mail_sign_in(engine_->services(), "ann@example.test", "microsoft");
  browser_.join();
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_TRUE(favicon.starts_with("HTTP/1.1 404 Not Found\r\n")) << favicon;
  EXPECT_TRUE(wrong_state.starts_with("HTTP/1.1 404 Not Found\r\n")) << wrong_state;
  EXPECT_EQ(posted, "") << "closed without an answer";
  ::close(idle);
}

TEST_F(SignInTest, CancelTimeLimitAndANewerSignIn) {
  play_browser_ = false;
  // "mail_sign_in_cancel" while the sign-in waits.
  Result<Account> waiting = fail(CoreError::offline());
  std::thread t([&] { waiting = accounts::mail_sign_in(engine_->services(), "ann@example.test", "microsoft"); });
  while (opens_ < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto cancelled = engine_->call("mail_sign_in_cancel", Json::object());
  t.join();
  EXPECT_EQ(*cancelled, Json({{"cancelled", true}}));
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error(), signin::cancelled());

  // A second sign-in ends the first one and goes on by itself.
  std::thread first([&] { waiting = accounts::mail_sign_in(engine_->services(), "ann@example.test", "microsoft"); });
  while (opens_ < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  play_browser_ = true;
  auto second = accounts::mail_sign_in(engine_->services(), "ann@example.test", "microsoft");
  first.join();
  ASSERT_FALSE(waiting);
  EXPECT_EQ(waiting.error(), signin::cancelled());
  ASSERT_TRUE(second) << second.error().message();

  // Nobody comes back within the (shortened) limit.
  play_browser_ = false;
  engine_->sign_in().with_limits_for_testing(std::chrono::milliseconds(300), {});
  auto late = accounts::mail_sign_in(engine_->services(), "ann@example.test", "microsoft");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), CoreError::cloud("signin_timeout", "Signing in took too long. Please try again."));
}

TEST_F(SignInTest, AKeyringFailureTakesBackTheAddedAccount) {
  secrets_->fail_writes = true;
  auto r = accounts::mail_sign_in(engine_->services(), "", "microsoft");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), testing::MemorySecretStore::write_error());
  EXPECT_TRUE(accounts().empty());
  EXPECT_FALSE(engine_->sign_in().cached_token_for_testing(1));

  // An account that existed before stays.
  secrets_->fail_writes = false;
  auto old =
      store::insert_account(engine_->store(), "ann@example.test", "Ann", "127.0.0.1", 143, Security::Plain, "ann");
  ASSERT_TRUE(old);
  secrets_->fail_writes = true;
  browser_.join();
  ASSERT_FALSE(accounts::mail_sign_in(engine_->services(), "", "microsoft"));
  EXPECT_EQ(accounts().size(), 1u);
}

// ---------------------------------------------------------------- the listener on its own

TEST(RedirectListener, ASilentConnectionIsDroppedAfterItsLimitAndTheWaitGoesOn) {
  auto listener = signin::Listener::open();
  ASSERT_TRUE(listener);
  const auto port = listener->port();
  std::string closed_by_listener = "not yet";
  std::string answer;
  std::thread client([&] {
    int idle = connect_local(port);
    char byte;
    const ssize_t n = ::recv(idle, &byte, 1, 0);  // returns when the listener gives up on it
    closed_by_listener = n == 0 ? "closed" : "other";
    ::close(idle);
    answer = testing::raw_exchange(port, "GET /cb?x=1&state=s%20t&code=c%2B1 HTTP/1.1\r\n\r\n");
  });
  auto code = signin::wait_for_redirect(*listener, "s t", "/cb", [] { return std::optional<CoreError>(); },
                                        {.read_limit = std::chrono::milliseconds(200)});
  client.join();
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, "c+1");
  EXPECT_EQ(closed_by_listener, "closed");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "));
  EXPECT_NE(answer.find("Connection: close\r\nCache-Control: no-store\r\n\r\n<!doctype html>"), std::string::npos);
  EXPECT_NE(answer.find("<title>All done \xC2\xB7 Velmio</title>"), std::string::npos);
  EXPECT_NE(answer.find("You can close this tab and go back to Velmio."), std::string::npos);
}

TEST(RedirectListener, OversizedAndMalformedRequestsAreClosedUnanswered) {
  auto listener = signin::Listener::open();
  ASSERT_TRUE(listener);
  const auto port = listener->port();
  std::vector<std::string> answers;
  std::thread client([&] {
    answers.push_back(testing::raw_exchange(port, "GET /" + std::string(9000, 'a')));  // no line end within the cap
    answers.push_back(testing::raw_exchange(port, "GET \xff\xfe HTTP/1.1\r\n\r\n"));     // not UTF-8
    answers.push_back(testing::raw_exchange(port, "GET nothing HTTP/1.1\r\n\r\n"));      // not a path
    answers.push_back(testing::raw_exchange(port, "GET /?state=s HTTP/1.1\r\n\r\n"));     // the provider's error
  });
  auto code = signin::wait_for_redirect(*listener, "s", "/", [] { return std::optional<CoreError>(); });
  client.join();
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error(), signin::cancelled());
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(answers[0], "");
  EXPECT_EQ(answers[1], "");
  EXPECT_EQ(answers[2], "");
  EXPECT_NE(answers[3].find("Sign-in stopped"), std::string::npos);
}

// A browser sends its headers after the request line, and they may well be longer than the cap on
// what is read: only the request line counts, and the rest is taken in (not left to reset the
// connection) before it closes.
TEST(RedirectListener, TheRestOfALongRequestDoesNotCostThePage) {
  auto listener = signin::Listener::open();
  ASSERT_TRUE(listener);
  std::string answer;
  std::thread client([&] {
    answer = testing::raw_exchange(listener->port(), "GET /?state=s&code=c HTTP/1.1\r\nHost: localhost\r\nCookie: " +
                                                         std::string(9000, 'x') + "\r\n\r\n");
  });
  auto code = signin::wait_for_redirect(*listener, "s", "/", [] { return std::optional<CoreError>(); });
  client.join();
  ASSERT_TRUE(code);
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(answer.ends_with("</html>\n"));
}

// ---------------------------------------------------------------- identity tokens

TEST(SignedInAddress, ReadsTheClaimsWithoutCheckingTheSignature) {
  struct Case {
    std::string token;
    std::optional<std::string> address;
  };
  const std::vector<Case> cases = {
      {testing::identity_token(R"({"email":"ann@example.test","preferred_username":"x@y"})"), "ann@example.test"},
      {testing::identity_token(R"({"preferred_username":"ann@corp.test"})"), "ann@corp.test"},
      {testing::identity_token(R"({"email":"ann","preferred_username":"ann@corp.test"})"), std::nullopt},
      {testing::identity_token(R"({"email":5})"), std::nullopt},
      {testing::identity_token("[1]"), std::nullopt},
      {"h.eyJlbWFpbCI6ImFAYiJ9==", "a@b"},                                     // padding dropped, no third part
      {"h.eyJlbWFpbCI6ImFubj8-QGV4YW1wbGUudGVzdCJ9.s", "ann?>@example.test"},  // base64url
      {"h.eyJlbWFpbCI6ImFubj8+QGV4YW1wbGUudGVzdCJ9.s", "ann?>@example.test"},  // standard base64 as the fallback
      {"h.eyJlbWFpbCI6ImE/QGIifQ.s", "a?@b"},
      {"eyJlbWFpbCI6ImFAYiJ9", std::nullopt},  // no "."
      {"h.!!!.s", std::nullopt},
      {"h.eyJlbWFpbCI6ImFAYiJ9x.s", std::nullopt},  // a length no encoder makes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    EXPECT_EQ(signin::signed_in_address(c.token), c.address);
  }
}

TEST(TokenReplies, ReadOnlyTheKnownMembersWithTheirKinds) {
  EXPECT_EQ(signin::read_token_reply(R"({"access_token":"a","refresh_token":"r","id_token":"i","expires_in":5,"x":[]})"),
            (TokenReply{"a", "r", "i", 5}));
  EXPECT_EQ(signin::read_token_reply(R"({"access_token":"a","refresh_token":null})"), (TokenReply{"a", {}, {}, {}}));
  for (const char* bad : {R"({"refresh_token":"r"})", R"({"access_token":"a","expires_in":1.5})",
                          R"({"access_token":"a","refresh_token":1})", "[]", "", R"({"access_token":null})"})
    EXPECT_FALSE(signin::read_token_reply(bad)) << bad;
}

// ---------------------------------------------------------------- the setup screen

TEST_F(SignInTest, FindProviderAndSignInProvidersThroughTheCommandEntry) {
  auto found = engine_->call("find_provider", Json{{"email", "someone@outlook.com"}});
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ((*found)["provider"], "microsoft");
  EXPECT_EQ((*found)["method"], "browser");
  EXPECT_EQ((*found)["browser"], "microsoft");
  EXPECT_TRUE((*found)["note"].is_null());
  EXPECT_EQ(*engine_->call("sign_in_providers", Json::object()), Json({{"microsoft", true}}));
  EXPECT_EQ(engine_->call("find_provider", Json::object()).error(), CoreError::bad_request());

  engine_ = make_engine(false);
  found = engine_->call("find_provider", Json{{"email", "someone@outlook.com"}});
  ASSERT_TRUE(found);
  EXPECT_EQ((*found)["method"], "browser_soon");
  EXPECT_TRUE((*found)["browser"].is_null());
  EXPECT_FALSE((*found)["note"].is_null());
  EXPECT_EQ(*engine_->call("sign_in_providers", Json::object()), Json({{"microsoft", false}}));

  auto store = Store::open_in_memory();
  ASSERT_TRUE(store);
  Engine bare(std::move(*store), std::make_shared<testing::MemorySecretStore>());
  EXPECT_EQ(*bare.call("sign_in_providers", Json::object()), Json::object());
}

}  // namespace
}  // namespace velmio
