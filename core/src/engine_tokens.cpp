// Mail sign-in configurations, account credentials and the access-token cache.
#include "engine.h"

#include "imap.h"
#include "secrets.h"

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

Result<std::string> Engine::password(std::int64_t account_id) {
  auto secret = secrets().get(secrets::account_secret(account_id));
  if (!secret) return fail(secret.error());
  if (!*secret) return fail(CoreError::secret("The password for this account is missing."));
  auto account = store().account(account_id);
  if (!account) return fail(account.error());
  if (account->auth == "password") return std::move(**secret);
  return fail(CoreError::needs_sign_in(account->email));
}

void Engine::forget_token(std::int64_t) {}

Result<ImapConnection> Engine::connect_account(std::int64_t account_id) {
  auto account = store().account(account_id);
  if (!account) return fail(account.error());
  auto secret = password(account_id);
  if (!secret) return fail(secret.error());
  return ImapConnection::connect(*account, *secret, check_server_addresses());
}

}  // namespace velmio
