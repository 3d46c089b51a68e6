// The mailbox connector of the features.
#include "services/mail_access.h"

#include "imap/connection.h"
#include "services/sign_in_service.h"
#include "signin/signin.h"
#include "store/accounts.h"

namespace velmio {

MailAccess::MailAccess(const Store& store, SignInService& sign_in, Reach reach)
    : store_(store), sign_in_(sign_in), reach_(std::move(reach)) {}

Result<ImapConnection> MailAccess::open(const Account& account, std::string_view secret) {
  return reach_(account, [secret]() -> Result<std::string> { return std::string(secret); });
}

Result<ImapConnection> MailAccess::reach(const Account& account, const Secret& secret) { return reach_(account, secret); }

Result<ImapConnection> MailAccess::connect(std::int64_t account_id) {
  // The account first: an unknown id never touches the secret store.
  auto account = store::account(store_, account_id);
  if (!account) return fail(account.error());
  auto secret = sign_in_.password(account_id);
  if (!secret) return fail(secret.error());
  auto session = open(*account, *secret);
  // The server turned the provider's token down although it looked current: drop it, so the
  // next attempt renews instead of presenting it again.
  if (!session && session.error().kind() == CoreError::Kind::NeedsSignIn) sign_in_.forget_token(account_id);
  return session;
}

MailAccess::Reach reach_through(const Outside& outside, bool check_server_addresses) {
  return [&outside, check_server_addresses](const Account& account,
                                            const MailAccess::Secret& secret) -> Result<ImapConnection> {
    if (auto connect = outside.stand_ins().connect) return connect(account, secret);
    auto read = secret();
    if (!read) return fail(read.error());
    // The connection refuses an unencrypted remote server itself; asking first keeps that answer
    // ahead of the provider rule, which the connection cannot know: a provider's token goes to its
    // own servers and nowhere else.
    const auto endpoint = imap::endpoint_of(account);
    if (auto r = imap::check_security(endpoint.host, endpoint.security == Security::Plain); !r) return fail(r.error());
    if (auto r = signin::check_token_server(account, endpoint.host); !r) return fail(r.error());
    return ImapConnection::connect(endpoint, credential_for(account, *read), check_server_addresses);
  };
}

}  // namespace velmio
