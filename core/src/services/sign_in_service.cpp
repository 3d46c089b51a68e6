// The provider sign-in service: configurations, account credentials and the token cache.
//
// A password account's credential is its stored password. Every other account stores the refresh
// token of its provider and presents a short-lived access token, kept in the service's token cache
// (signin/token_cache.h) and renewed here, 60 s before it runs out, one renewal at a time.
#include "services/sign_in_service.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "secrets/secrets.h"
#include "signin/signin.h"
#include "store/accounts.h"

namespace velmio {

// ---------------------------------------------------------------- WakeSignal

std::uint64_t WakeSignal::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

void WakeSignal::raise() {
  {
    std::lock_guard lock(mutex_);
    ++generation_;
  }
  raised_.notify_all();
}

bool WakeSignal::wait_until(std::uint64_t seen, std::chrono::steady_clock::time_point until) const {
  std::unique_lock lock(mutex_);
  return raised_.wait_until(lock, until, [&] { return generation_ != seen; });
}

// ---------------------------------------------------------------- the service

SignInService::SignInService(const Store& store, SecretStore& secrets, std::function<std::int64_t()> now)
    : store_(store), secrets_(secrets), tokens_(std::move(now)) {}

void SignInService::add(MailSignIn config) { configs_.push_back(std::move(config)); }

Result<MailSignIn> SignInService::config_for(std::string_view provider) const {
  for (const auto& config : configs_)
    if (config.provider == provider) return config;
  return fail(CoreError::invalid("Signing in with this provider isn't set up yet."));
}

Result<std::string> SignInService::password(std::int64_t account_id) {
  // The secret comes first, so a missing one is reported before the account is read.
  auto secret = secrets_.get(secrets::account_secret(account_id));
  if (!secret) return fail(secret.error());
  if (!*secret) return fail(CoreError::secret("The password for this account is missing."));
  auto account = store::account(store_, account_id);
  if (!account) return fail(account.error());
  if (account->auth == "password") return std::move(**secret);

  // The renewal runs with the cache held: see signin/token_cache.h.
  return tokens_.token(account_id, account->sync_id, [&]() -> Result<signin::Renewed> {
    auto config = config_for(account->auth);
    if (!config) {
      std::fprintf(stderr, "%s: no %s sign-in in this build\n", account->email.c_str(), account->auth.c_str());
      return fail(CoreError::needs_sign_in(account->email));
    }
    std::optional<std::string> scope;
    if (config->more_scopes) scope = config->scope;
    auto response = ask_for_tokens_with(
        *this, *config, {{"grant_type", "refresh_token"}, {"refresh_token", **secret}}, scope);
    if (!response) return fail(response.error());

    const long status = response->status;
    if (status == 400 || status == 401) {
      // The provider's own words go to the log; they name the problem, never a token.
      const Json body = Json::parse(response->body, nullptr, false);
      std::string error = "?";
      std::string description;
      if (body.is_object()) {
        if (auto e = body.find("error"); e != body.end() && e->is_string()) error = e->get<std::string>();
        if (auto d = body.find("error_description"); d != body.end() && d->is_string()) description = d->get<std::string>();
      }
      std::fprintf(stderr, "%s: sign-in renewal refused (%ld): %s %s\n", account->email.c_str(), status, error.c_str(),
                   description.c_str());
      return fail(CoreError::needs_sign_in(account->email));
    }
    if (status < 200 || status > 299) return fail(CoreError::network("the sign-in service answered " + std::to_string(status)));
    auto reply = signin::read_token_reply(response->body);
    if (!reply) return fail(CoreError::network("the sign-in service gave a bad answer"));

    // The account may have been removed while the request was out: a token for it is of no use,
    // and its secret must not come back.
    auto still = store::account(store_, account_id);
    if (!still) return fail(still.error());
    if (still->sync_id != account->sync_id) return fail(CoreError::not_found("account"));

    if (reply->refresh_token && *reply->refresh_token != **secret) {
      // A removal that began meanwhile wins: it either stops this write or removes after it.
      auto saved = tokens_.write_back(account_id, [&] { return secrets_.set(secrets::account_secret(account_id), *reply->refresh_token); });
      if (!saved) return fail(saved.error());
    }
    return signin::Renewed{std::move(reply->access_token), reply->expires_in};
  });
}

Result<std::string> SignInService::browser_code(const std::function<Result<void>(std::string_view)>& open_url,
                                                signin::Listener& listener, std::string_view authorize_url,
                                                const std::vector<std::pair<std::string, std::string>>& query,
                                                std::string_view state, std::string_view path,
                                                const CoreError& timeout) {
  const char joiner = authorize_url.find('?') == std::string_view::npos ? '?' : '&';
  std::string address(authorize_url);
  address += joiner;
  address += signin::form_encode(query);

  // Listen for the cancel signal before the browser opens, so no cancel can slip between.
  const std::uint64_t seen = cancel_.generation();
  (void)open_url(address);

  const auto deadline = std::chrono::steady_clock::now() + wait_;
  auto stop = [&]() -> std::optional<CoreError> {
    if (cancel_.generation() != seen) return signin::cancelled();
    if (std::chrono::steady_clock::now() >= deadline) return timeout;
    return std::nullopt;
  };
  auto code = signin::wait_for_redirect(listener, state, path, stop, redirect_limits_);
  listener.close();
  return code;
}

void SignInService::note_mail_proof(std::string_view address, std::string_view id_token, std::string_view nonce) {
  std::lock_guard lock(mail_proof_mutex_);
  mail_proof_ = MailProof{std::string(address), std::string(id_token), std::string(nonce)};
}

std::optional<SignInService::MailProof> SignInService::take_mail_proof() {
  std::lock_guard lock(mail_proof_mutex_);
  return std::exchange(mail_proof_, std::nullopt);
}

void SignInService::note_code_request(std::int64_t at) {
  std::lock_guard lock(code_request_mutex_);
  code_requested_at_ = at;
}

std::optional<std::int64_t> SignInService::code_requested_at() const {
  std::lock_guard lock(code_request_mutex_);
  return code_requested_at_;
}

SignInService& SignInService::with_code_sender(std::string sender) {
  code_sender_ = std::move(sender);
  return *this;
}

SignInService& SignInService::with_google_authorize_for_testing(std::string address) {
  google_authorize_url_ = std::move(address);
  return *this;
}

SignInService& SignInService::with_plain_http_for_testing(http::ClientOptions options) {
  if (auto client = http::Client::make(std::move(options))) plain_http_ = std::move(*client);
  return *this;
}

SignInService& SignInService::with_limits_for_testing(std::chrono::milliseconds wait, signin::RedirectLimits limits) {
  wait_ = wait;
  redirect_limits_ = limits;
  return *this;
}

namespace {
using Pairs = std::vector<std::pair<std::string, std::string>>;
}  // namespace

// ---------------------------------------------------------------- token requests

Result<http::Response> ask_for_tokens(const SignInService& sign_in, const MailSignIn& config, Pairs pairs) {
  pairs.emplace_back("client_id", config.client_id);
  if (config.client_secret) pairs.emplace_back("client_secret", *config.client_secret);
  http::Request request;
  request.method = "POST";
  request.url = config.token_url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  request.body = signin::form_encode(pairs);
  return sign_in.plain_http().send(request);
}

Result<http::Response> ask_for_tokens_with(const SignInService& sign_in, const MailSignIn& config, Pairs pairs,
                                           const std::optional<std::string>& scope) {
  if (scope) pairs.emplace_back("scope", *scope);
  return ask_for_tokens(sign_in, config, std::move(pairs));
}

Result<http::Response> tokens_for_scope(const SignInService& sign_in, const MailSignIn& config, std::string_view refresh_token,
                                        std::string_view scope) {
  return ask_for_tokens(sign_in, config, {{"grant_type", "refresh_token"},
                                         {"refresh_token", std::string(refresh_token)},
                                         {"scope", std::string(scope)}});
}

}  // namespace velmio
