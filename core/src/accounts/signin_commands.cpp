// Command handlers of mail sign-in and of what the setup screen asks about it.
#include "accounts/commands.h"
#include "accounts/signin.h"
#include "services/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<FindProviderArg>, 1>& record_fields(FindProviderArg*) {
  static const std::array f{field<&FindProviderArg::email>("email", P::Required)};
  return f;
}

const std::array<rd::Field<MailSignInArg>, 2>& record_fields(MailSignInArg*) {
  static const std::array f{
      field<&MailSignInArg::email>("email", P::Required),
      field<&MailSignInArg::provider>("provider", P::Required),
  };
  return f;
}

}  // namespace velmio

namespace velmio::accounts::cmd {

Result<Found> find_provider(const Services& s, FindProviderArg a) {
  return accounts::find_provider_reply(s.sign_in, static_cast<bool>(s.host.url_opener), s.check_server_addresses, a.email);
}

Result<Account> mail_sign_in(const Services& s, MailSignInArg a) { return accounts::mail_sign_in(s, a.email, a.provider); }

Result<std::map<std::string, bool>> sign_in_providers(const Services& s) {
  return accounts::sign_in_providers(s.sign_in, static_cast<bool>(s.host.url_opener));
}

}  // namespace velmio::accounts::cmd
