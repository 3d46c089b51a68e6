// The provider sign-in state the engine keeps for its whole life: the registered OAuth
// configurations, the access-token cache, the HTTP client that follows no redirects, how long a
// browser sign-in waits and what its listener accepts, the proof of the last Google mail sign-in
// and the signal that cancels a waiting sign-in. It also hands out an account's credential:
// its password, or a current access token renewed through the provider.
//
// Threads: every method may run on any thread, several at once. The configurations and the
// limits are set at start-up (or by a test before it shares the service) and only read after.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "net/http.h"
#include "signin/redirect.h"
#include "signin/signin.h"
#include "signin/token_cache.h"

namespace velmio {

class SecretStore;
class Store;

// A wake-up signal: raising it wakes only those waiting at that moment; nobody waiting, nothing
// happens. Waiters pass the generation they saw when they started waiting.
class WakeSignal {
 public:
  std::uint64_t generation() const;
  void raise();
  // True when raised after `seen`; false when `until` passed first.
  bool wait_until(std::uint64_t seen, std::chrono::steady_clock::time_point until) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable raised_;
  std::uint64_t generation_ = 0;  // guarded by mutex_
};

class SignInService {
 public:
  // `now` gives Unix seconds for the token lifetimes.
  SignInService(const Store& store, SecretStore& secrets, std::function<std::int64_t()> now);
  SignInService(const SignInService&) = delete;
  SignInService& operator=(const SignInService&) = delete;

  // ---- configurations ----

  // Adds a provider's OAuth configuration (the shell registers the ones it ships).
  void add(MailSignIn config);
  // The configuration of a provider, or Invalid "Signing in with this provider isn't set up yet.".
  [[nodiscard]] Result<MailSignIn> config_for(std::string_view provider) const;
  // The registered configurations, in the order they were added.
  std::span<const MailSignIn> configs() const { return configs_; }

  // ---- credentials and the token cache (tokens.cpp) ----

  // The credential to present to the account's servers: its password, or a current access token
  // (cached, renewed through the provider's token endpoint 60 s before it runs out).
  [[nodiscard]] Result<std::string> password(std::int64_t account_id);
  // Drops the account's cached access token, so the next call renews it.
  void forget_token(std::int64_t account_id) { tokens_.forget(account_id); }
  // Drops the account's cached access token unless the cache is busy right now (a renewal in
  // flight); never waits. For account removal: an entry that stays behind is keyed by the removed
  // account's sync id as well, so it can never serve an account that later reuses the id.
  void drop_token_if_free(std::int64_t account_id) { tokens_.drop_if_free(account_id); }
  // Runs a token request for another of the provider's services (Graph) as the account's renewal
  // in flight: see signin/token_cache.h. Nothing is cached.
  [[nodiscard]] Result<std::string> other_grant(std::int64_t account_id, const std::function<Result<std::string>()>& grant) {
    return tokens_.other_grant(account_id, grant);
  }
  // Saves a rotated refresh token unless the account's removal began during the grant that got it.
  [[nodiscard]] Result<void> write_back(std::int64_t account_id, const std::function<Result<void>()>& write) {
    return tokens_.write_back(account_id, write);
  }
  // Caches an access token a sign-in obtained, replacing the account's entry.
  void remember_token(std::int64_t account_id, const std::string& sync_id, std::string access_token,
                      std::optional<std::int64_t> expires_in) {
    tokens_.remember(account_id, sync_id, std::move(access_token), expires_in);
  }

  // ---- what the browser sign-in reads and keeps ----

  // The HTTP client that follows no redirects (60 s per request).
  const http::Client& plain_http() const { return plain_http_; }
  // How long a browser sign-in waits for its redirect, and the listener's per-connection limits.
  std::chrono::milliseconds wait() const { return wait_; }
  const signin::RedirectLimits& redirect_limits() const { return redirect_limits_; }
  // Raised to end a browser sign-in that waits.
  WakeSignal& cancel() { return cancel_; }
  // One browser round of a sign-in: `authorize_url` with `query` is handed to `open_url` (its
  // outcome not awaited: the wait's limit ends a sign-in whose page never opened), then `listener`
  // is served until the redirect to `path` with `state` brings the code. A cancel raised from
  // the moment this is called ends it with the cancelled error, the wait's limit with `timeout`.
  // The listener is closed before this returns.
  [[nodiscard]] Result<std::string> browser_code(const std::function<Result<void>(std::string_view)>& open_url,
                                                 signin::Listener& listener, std::string_view authorize_url,
                                                 const std::vector<std::pair<std::string, std::string>>& query,
                                                 std::string_view state, std::string_view path,
                                                 const CoreError& timeout);
  // The proof of a Google mail sign-in: the mail account's address, the identity token its token
  // reply carried and the nonce that sign-in sent.
  struct MailProof {
    std::string address;
    std::string id_token;
    std::string nonce;
  };
  // Keeps the proof of the last Google mail sign-in for the service-account sign-in.
  void note_mail_proof(std::string_view address, std::string_view id_token, std::string_view nonce);
  // Takes the kept proof out: the slot is empty afterwards, so a proof is offered at most once.
  std::optional<MailProof> take_mail_proof();

  // ---- the service-account sign-in ----

  // When the account server last mailed a sign-in code on this engine's request (Unix seconds);
  // none before the first. Kept in memory only.
  void note_code_request(std::int64_t at);
  std::optional<std::int64_t> code_requested_at() const;
  // The address the account server's code mails come from; empty: no mail is trusted to carry a
  // code, and the user types it. Set at start-up from the build (or by a test).
  const std::string& code_sender() const { return code_sender_; }
  SignInService& with_code_sender(std::string sender);
  // Where Sign in with Google sends the browser: Google's authorization endpoint, or a test's.
  const std::string& google_authorize_url() const { return google_authorize_url_; }

  // Tests only: where the sign-in's requests go (a test CA), the sign-in wait and the listener's
  // per-connection limits.
  SignInService& with_plain_http_for_testing(http::ClientOptions options);
  SignInService& with_limits_for_testing(std::chrono::milliseconds wait, signin::RedirectLimits limits);
  // Tests only: the authorization address of Sign in with Google.
  SignInService& with_google_authorize_for_testing(std::string address);
  // Tests only: the cached token of an account, if any (access token, expiry in Unix seconds).
  std::optional<std::pair<std::string, std::int64_t>> cached_token_for_testing(std::int64_t account_id) {
    return tokens_.cached(account_id);
  }

 private:
  const Store& store_;
  SecretStore& secrets_;
  std::vector<MailSignIn> configs_;  // read-only after start-up
  signin::TokenCache tokens_;        // locks itself
  http::Client plain_http_ = http::plain_client();
  std::chrono::milliseconds wait_{std::chrono::seconds(300)};
  signin::RedirectLimits redirect_limits_{};
  WakeSignal cancel_;
  std::mutex mail_proof_mutex_;
  std::optional<MailProof> mail_proof_;  // guarded by mail_proof_mutex_
  mutable std::mutex code_request_mutex_;
  std::optional<std::int64_t> code_requested_at_;  // guarded by code_request_mutex_
  std::string code_sender_;                        // set at start-up, read only after
  std::string google_authorize_url_ = "https://accounts.google.com/o/oauth2/v2/auth";
};

// A POST of the form pairs plus client_id (and client_secret when configured) to the
// provider's token endpoint through the sign-in service's plain_http. Any status is returned; only a
// failure to send or receive is an error (Network).
[[nodiscard]] Result<http::Response> ask_for_tokens(const SignInService& sign_in, const MailSignIn& config,
                                                    std::vector<std::pair<std::string, std::string>> pairs);
// The same with ("scope", scope) appended first when a scope is given.
[[nodiscard]] Result<http::Response> ask_for_tokens_with(const SignInService& sign_in, const MailSignIn& config,
                                                         std::vector<std::pair<std::string, std::string>> pairs,
                                                         const std::optional<std::string>& scope);
// An access token for one of the provider's other services (Microsoft Graph) from a refresh token.
// No caller yet: it is there for the Graph services whose scopes the Microsoft sign-in asks for.
[[nodiscard]] Result<http::Response> tokens_for_scope(const SignInService& sign_in, const MailSignIn& config,
                                                      std::string_view refresh_token, std::string_view scope);

}  // namespace velmio
