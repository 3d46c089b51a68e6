// Mail OAuth sign-in: token requests to a provider's token endpoint, the browser sign-in with PKCE
// and a loopback redirect, and what the setup screen asks about sign-in ("find_provider",
// "sign_in_providers").
//
// The browser sign-in lives entirely inside one call: its listener, verifier, state and nonce are
// never stored. Nothing is written before the mailbox has accepted the new access token, so a
// sign-in that fails early leaves no trace. Tokens, codes and verifiers never reach a log line or
// an error text.
#include "accounts/signin.h"

#include <chrono>

#include "base/ascii.h"
#include "crypto/crypto.h"
#include "imap/connection.h"
#include "net/net.h"
#include "providers/providers.h"
#include "secrets/secrets.h"
#include "services/mail_access.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "vault/sync.h"

namespace velmio::accounts {

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::int64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

}  // namespace

// ---------------------------------------------------------------- what the setup screen asks

bool can_sign_in_with(const SignInService& sign_in, bool can_open_urls, std::string_view provider) {
  return providers::can_sign_in_with(sign_in.configs(), can_open_urls, provider);
}

std::map<std::string, bool> sign_in_providers(const SignInService& sign_in, bool can_open_urls) {
  return providers::sign_in_providers(sign_in.configs(), can_open_urls);
}

Found find_provider_reply(const SignInService& sign_in, bool can_open_urls, bool check_server_addresses,
                         std::string_view email) {
  providers::Discovery discovery;
  discovery.plain_http = &sign_in.plain_http();
  discovery.check_server_addresses = check_server_addresses;
  discovery.tls = sign_in.plain_http().options().tls;
  Found found = providers::look_up(email, discovery);
  return providers::offered(std::move(found), sign_in.configs(), can_open_urls);
}

// ---------------------------------------------------------------- the browser sign-in

Result<Account> mail_sign_in(const Services& s, std::string_view typed_email, std::string_view provider) {
  const std::string email(ascii::trim(typed_email));
  // An empty address is allowed: the identity token will name the account.
  if (!email.empty() && email.find('@') == std::string::npos)
    return fail(CoreError::invalid("Enter a valid email address."));

  // Only one browser sign-in can usefully wait: a new one ends those already waiting.
  s.sign_in.cancel().raise();

  auto config = s.sign_in.config_for(provider);
  if (!config) return fail(config.error());
  if (!s.host.url_opener) return fail(CoreError::invalid("This app can't open a browser."));

  auto listener = signin::Listener::open();
  if (!listener) return fail(listener.error());
  if (listener->port() == 0 || !net::web_host(config->authorize_url, true))
    return fail(signin::signin_failed("Could not prepare the sign-in."));
  const std::string redirect_uri = "http://localhost:" + std::to_string(listener->port());

  const std::string verifier = crypto::random_hex(32);
  const std::string challenge = signin::pkce_challenge(verifier);
  const std::string state = crypto::random_hex(16);
  const std::string nonce = crypto::random_hex(16);

  Pairs query{{"client_id", config->client_id},
              {"redirect_uri", redirect_uri},
              {"response_type", "code"},
              {"scope", config->more_scopes ? config->scope + " " + *config->more_scopes : config->scope},
              {"state", state},
              {"code_challenge", challenge},
              {"code_challenge_method", "S256"}};
  if (!email.empty()) query.emplace_back("login_hint", email);
  if (provider == "google") query.emplace_back("nonce", nonce);
  for (const auto& pair : config->extra_params) query.push_back(pair);
  auto code = s.sign_in.browser_code(s.host.url_opener, *listener, config->authorize_url, query, state, "/",
                                     CoreError::cloud("signin_timeout", "Signing in took too long. Please try again."));
  if (!code) return fail(code.error());

  std::optional<std::string> exchange_scope;
  if (config->more_scopes) exchange_scope = config->scope;
  auto response = ask_for_tokens_with(s.sign_in, *config,
                                      {{"grant_type", "authorization_code"},
                                       {"code", *code},
                                       {"redirect_uri", redirect_uri},
                                       {"code_verifier", verifier}},
                                      exchange_scope);
  if (!response) return fail(response.error());
  std::optional<TokenReply> reply;
  if (response->status >= 200 && response->status <= 299) reply = signin::read_token_reply(response->body);
  if (!reply) return fail(signin::signin_failed("The sign-in didn't finish."));
  if (!reply->refresh_token) return fail(signin::signin_failed("The provider didn't give lasting access."));

  // The provider's word on the address beats what was typed.
  std::string address_of_account;
  if (reply->id_token) {
    if (auto named = signin::signed_in_address(*reply->id_token)) address_of_account = std::move(*named);
  }
  if (address_of_account.empty()) address_of_account = email;
  if (address_of_account.empty()) return fail(signin::signin_failed("The provider didn't say which account that was."));

  // The mailbox must take the token before anything is stored.
  Account trial;
  trial.email = address_of_account;
  trial.display_name = address_of_account;
  trial.username = address_of_account;
  trial.imap_host = config->imap_host;
  trial.imap_port = config->imap_port;
  trial.security = config->imap_security;
  trial.smtp_host = config->smtp_host;
  trial.smtp_port = config->smtp_port;
  trial.smtp_security = config->smtp_security;
  trial.prefs = AccountPrefs{};
  trial.auth = config->provider;
  auto session = s.mail.open(trial, reply->access_token);
  if (!session) return fail(session.error());
  std::move(*session).logout();

  auto accounts = store::list_accounts(s.store);
  if (!accounts) return fail(accounts.error());
  std::optional<Account> account;
  for (auto& a : *accounts) {
    if (ascii::iequals(a.email, address_of_account)) {
      account = std::move(a);
      break;
    }
  }
  bool inserted = false;
  if (!account) {
    auto added = store::insert_account(s.store, address_of_account, address_of_account, config->imap_host,
                                       config->imap_port, config->imap_security, address_of_account);
    if (!added) return fail(added.error());
    account = std::move(*added);
    inserted = true;
  }
  // An existing account (a password one too) becomes a provider account; it keeps its address,
  // name, preferences and sync id. Only the sign-in's own columns are written, so an edit of the
  // account saved since it was read above (its preferences, its name) is not undone.
  account->auth = config->provider;
  account->imap_host = config->imap_host;
  account->imap_port = config->imap_port;
  account->security = config->imap_security;
  account->smtp_host = config->smtp_host;
  account->smtp_port = config->smtp_port;
  account->smtp_security = config->smtp_security;
  account->username = address_of_account;
  account->settings_updated_at = unix_now();
  if (auto saved = store::set_signed_in(s.store, *account); !saved) return fail(saved.error());

  if (auto kept = s.secrets.set(secrets::account_secret(account->id), *reply->refresh_token); !kept) {
    // An account this sign-in added must not stay without its credential.
    if (inserted) {
      if (auto removed = store::delete_account(s.store, account->id); !removed) return fail(removed.error());
    }
    return fail(kept.error());
  }
  s.sign_in.remember_token(account->id, account->sync_id, reply->access_token, reply->expires_in);

  auto identity = store::identity(s.store);
  if (!identity) return fail(identity.error());
  if (provider == "google" && !*identity && reply->id_token)
    s.sign_in.note_mail_proof(account->email, *reply->id_token, nonce);

  (void)vault::vault_sync(s);
  return store::account(s.store, account->id);
}

}  // namespace velmio::accounts

