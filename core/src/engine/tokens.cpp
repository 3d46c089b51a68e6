// Mail sign-in configurations, account credentials and the mailbox connector.
//
// A password account's credential is its stored password. Every other account stores the refresh
// token of its provider and presents a short-lived access token, kept in the engine's token cache
// (signin/token_cache.h) and renewed here, 60 s before it runs out, one renewal at a time.
#include <chrono>
#include <cstdio>

#include "engine/engine.h"
#include "engine/signin.h"
#include "imap/connection.h"
#include "secrets/secrets.h"
#include "signin/signin.h"
#include "store/accounts.h"

namespace velmio {

Engine& Engine::with_mail_sign_in(MailSignIn config) {
  mail_sign_ins_.push_back(std::move(config));
  return *this;
}

Result<MailSignIn> Engine::sign_in_for(std::string_view provider) const {
  for (const auto& config : mail_sign_ins_)
    if (config.provider == provider) return config;
  return fail(CoreError::invalid("Signing in with this provider isn't set up yet."));
}

std::int64_t Engine::token_now() const {
  const auto clock = seams().clock;
  const auto now = (clock ? clock() : std::chrono::system_clock::now()).time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return seconds < 0 ? 0 : seconds;
}

Result<std::string> Engine::password(std::int64_t account_id) {
  // The secret comes first, so a missing one is reported before the account is read.
  auto secret = secrets().get(secrets::account_secret(account_id));
  if (!secret) return fail(secret.error());
  if (!*secret) return fail(CoreError::secret("The password for this account is missing."));
  auto account = store::account(store(), account_id);
  if (!account) return fail(account.error());
  if (account->auth == "password") return std::move(**secret);

  // The renewal runs with the cache held: see signin/token_cache.h.
  return tokens_.token(account_id, account->sync_id, [&]() -> Result<signin::Renewed> {
    auto config = sign_in_for(account->auth);
    if (!config) {
      std::fprintf(stderr, "%s: no %s sign-in in this build\n", account->email.c_str(), account->auth.c_str());
      return fail(CoreError::needs_sign_in(account->email));
    }
    std::optional<std::string> scope;
    if (config->more_scopes) scope = config->scope;
    auto response = engine::ask_for_tokens_with(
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
    auto still = store::account(store(), account_id);
    if (!still) return fail(still.error());
    if (still->sync_id != account->sync_id) return fail(CoreError::not_found("account"));

    if (reply->refresh_token && *reply->refresh_token != **secret) {
      // A removal that began meanwhile wins: it either stops this write or removes after it.
      auto saved = tokens_.write_back(account_id, [&] { return secrets().set(secrets::account_secret(account_id), *reply->refresh_token); });
      if (!saved) return fail(saved.error());
    }
    return signin::Renewed{std::move(reply->access_token), reply->expires_in};
  });
}

void Engine::forget_token(std::int64_t account_id) { tokens_.forget(account_id); }

void Engine::drop_token_if_free(std::int64_t account_id) { tokens_.drop_if_free(account_id); }

std::optional<std::pair<std::string, std::int64_t>> Engine::cached_token_for_testing(std::int64_t account_id) {
  return tokens_.cached(account_id);
}

Result<ImapConnection> Engine::open_mailbox(const Account& account, std::string_view secret) {
  return reach_mailbox(account, [secret]() -> Result<std::string> { return std::string(secret); });
}

Result<ImapConnection> Engine::reach_mailbox(const Account& account, const Seams::Secret& secret) {
  if (auto connect = seams().connect) return connect(account, secret);
  auto read = secret();
  if (!read) return fail(read.error());
  // The connection refuses an unencrypted remote server itself; asking first keeps that answer
  // ahead of the provider rule, which only the engine knows: a provider's token goes to its own
  // servers and nowhere else.
  const auto endpoint = imap::endpoint_of(account);
  if (auto r = imap::check_security(endpoint.host, endpoint.security == Security::Plain); !r) return fail(r.error());
  if (auto r = signin::check_token_server(account, endpoint.host); !r) return fail(r.error());
  return ImapConnection::connect(endpoint, credential_for(account, *read), check_server_addresses());
}

Result<ImapConnection> Engine::connect_account(std::int64_t account_id) {
  // The account first: an unknown id never touches the secret store.
  auto account = store::account(store(), account_id);
  if (!account) return fail(account.error());
  auto secret = password(account_id);
  if (!secret) return fail(secret.error());
  auto session = open_mailbox(*account, *secret);
  // The server turned the provider's token down although it looked current: drop it, so the
  // next attempt renews instead of presenting it again.
  if (!session && session.error().kind() == CoreError::Kind::NeedsSignIn) forget_token(account_id);
  return session;
}

Engine& Engine::with_seams_for_testing(Seams seams) {
  std::lock_guard lock(seams_mutex_);
  seams_.connect = std::move(seams.connect);
  seams_.clock = std::move(seams.clock);
  return *this;
}

Seams Engine::seams() const {
  std::lock_guard lock(seams_mutex_);
  return seams_;
}

}  // namespace velmio
