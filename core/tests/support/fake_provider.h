// A fake OAuth provider for tests of mail sign-in and token renewal, on loopback only: an HTTPS
// authorization and token endpoint (certificate from a test CA) that checks PKCE S256 the way a
// real provider does, and a plain token-introspection endpoint through which a throw-away Dovecot
// accepts exactly the access tokens this provider issued and has not revoked.
//
// Also a Browser that plays the person's browser: it asks the authorization endpoint, follows the
// redirect to the app's loopback listener and keeps what the listener answered.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/dovecot_fixture.h"
#include "engine/engine.h"
#include "engine/seams.h"
#include "signin/signin.h"
#include "support/tls_peer.h"

namespace velmio::testing {

using Form = std::map<std::string, std::string>;

// A form or query text decoded into its pairs (first one wins); written separately from the
// program's own decoder so the tests do not check the code with itself.
Form parse_form(const std::string& text);
// An unsigned identity token whose payload is `claims_json`.
std::string identity_token(const std::string& claims_json);

class FakeProvider {
 public:
  struct Answer {
    long status = 200;
    std::string body;
  };

  FakeProvider();
  ~FakeProvider();

  const std::string& ca_pem() const { return ca_.cert_pem(); }
  std::string base() const;                // https://127.0.0.1:<port>
  std::string introspection_url() const;   // http://127.0.0.1:<port>/introspect
  // The Microsoft configuration aimed at this fake (servers stay the provider's), Graph included.
  MailSignIn config() const;
  // The Google configuration aimed at this fake: its token endpoint and Gmail's vacation settings.
  MailSignIn google_config() const;

  // A request to one of the provider's web APIs (Graph, Gmail settings, Google Calendar), as it
  // arrived; the calendar tests answer the calendar addresses through `on_api`.
  struct ApiRequest {
    std::string method;
    std::string path;
    std::string authorization;  // the Authorization header's value
    std::string content_type;
    std::string body;
    std::string prefer;  // the Prefer header's value
  };
  // Graph's sendMail answers 202; the settings addresses answer GET with the stored setting and
  // keep the body of a PATCH (Graph) or PUT (Gmail), answering 200 with it. `on_api`, when set,
  // answers instead whenever it gives an answer.
  std::function<std::optional<Answer>(const ApiRequest&)> on_api;
  // Graph's automaticRepliesSetting object and Gmail's vacation settings as GET gives them.
  std::string graph_setting = R"({"status":"disabled","externalAudience":"all"})";
  std::string vacation = R"({"enableAutoReply":false})";
  std::vector<ApiRequest> api_requests() const;
  void clear_api_requests();

  // A new access token that the mail server accepts for `user`.
  std::string issue(const std::string& user);
  void revoke(const std::string& token);

  // How refresh-token grants are answered; default: a new token for `refresh_user`, 3600 s.
  std::function<Answer(const Form&)> on_refresh;
  std::string refresh_user;

  // How the code exchange is answered after the PKCE check; default: a token for `code_user`, the
  // refresh token "rt-from-code" and an identity token naming `code_user`.
  std::function<Answer(const Form&)> on_code;
  std::string code_user;
  // The authorization endpoint sends the browser back with an error instead of a code.
  bool refuse = false;

  int token_requests() const;
  std::vector<Form> token_forms() const;
  std::vector<Form> authorize_queries() const;
  int introspections() const;

  // A token answer with an access token issued for `user` and the given extra members.
  std::string token_body(const std::string& user, const std::string& extra_members);

 private:
  void serve(PeerConn& conn);
  void introspect(PeerConn& conn);
  Answer answer_api(const ApiRequest& request);

  TestCa ca_{"Fake provider CA"};
  mutable std::mutex mutex_;
  std::map<std::string, std::string> active_;  // access token -> user
  std::map<std::string, std::pair<std::string, std::string>> codes_;  // code -> (challenge, redirect_uri)
  std::vector<Form> token_forms_;
  std::vector<Form> authorize_queries_;
  std::vector<ApiRequest> api_requests_;
  int issued_ = 0;
  int introspections_ = 0;
  std::unique_ptr<LoopbackServer> https_;
  std::unique_ptr<LoopbackServer> introspection_;
};

// Plays the browser for one sign-in, on its own thread.
class Browser {
 public:
  struct Visit {
    long status = 0;
    std::string body;
  };
  // Asks the authorization address (trusting `ca_pem`) and follows its redirect to the listener.
  // `before` runs first with the listener's address (the redirect_uri of the request), for tests
  // that send other requests to the listener before the real redirect.
  void open(const std::string& address, const std::string& ca_pem,
            std::function<void(const std::string& listener)> before = {});
  void join();
  ~Browser() { join(); }
  std::optional<Visit> redirect_visit() const;

 private:
  std::thread thread_;
  mutable std::mutex mutex_;
  std::optional<Visit> visit_;
};

// A raw request to the listener: sends `request` to 127.0.0.1:port and returns what came back.
std::string raw_exchange(std::uint16_t port, const std::string& request);

// A throw-away Dovecot that accepts this provider's access tokens, with the users
// "ann@example.test" and "bob@example.test" (passwords "ann-password" and "bob-password").
std::unique_ptr<Dovecot> mailbox_for(const FakeProvider& provider);

// The engine's connector seam for tests: sessions open on the local Dovecot with the account's
// secret as the engine reads it, since a provider account may otherwise reach only its
// provider's own hosts.
Seams::Connect local_mailbox(const Dovecot& dovecot);

// An engine over an in-memory store whose sign-in HTTP client trusts the provider's test CA
// (10 s per request); no sign-in configuration is registered yet.
std::unique_ptr<Engine> engine_trusting(const FakeProvider& provider, std::shared_ptr<SecretStore> secrets);

// A stored account of `auth` with its secret (a password or a refresh token).
Account stored_account(const Engine& engine, SecretStore& secrets, const std::string& email, const std::string& auth,
                       const std::string& host, std::uint16_t port, const std::string& secret);

// A seam clock standing still at this many seconds after the Unix epoch.
inline std::chrono::system_clock::time_point unix_time(std::int64_t seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

// A suite whose tests share one fake provider, without a mail server.
class FakeProviderSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { provider_ = new FakeProvider(); }
  static void TearDownTestSuite() {
    delete provider_;
    provider_ = nullptr;
  }
  static inline FakeProvider* provider_ = nullptr;
};

// A suite whose tests share one fake provider and the Dovecot that accepts its tokens.
class ProviderSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    provider_ = new FakeProvider();
    dovecot_ = mailbox_for(*provider_).release();
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    delete provider_;
    dovecot_ = nullptr;
    provider_ = nullptr;
  }
  static inline FakeProvider* provider_ = nullptr;
  static inline Dovecot* dovecot_ = nullptr;
};

}  // namespace velmio::testing
