// The two known provider configurations and the host rule for access tokens.
#include "signin.h"
#include "ascii.h"

namespace velmio {
// Builds the sign-in and mail-server settings for two providers and uses those same settings to
// decide where an access token may be sent. The host check builds a provider's configuration
// afresh and compares against its IMAP and SMTP hosts, so changing a host here also changes which
// server is accepted. Accounts with a password skip that check.
MailSignIn MailSignIn::microsoft(std::string client_id) {
  MailSignIn m;
  m.provider = "microsoft";
  m.authorize_url = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
  m.token_url = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
  m.client_id = std::move(client_id);
  m.scope =
      "openid email offline_access https://outlook.office.com/IMAP.AccessAsUser.All "
      "https://outlook.office.com/SMTP.Send";
  m.extra_params = {{"prompt", "select_account"}};
  m.imap_host = "outlook.office365.com";
  m.imap_port = 993;
  m.imap_security = Security::Tls;
  m.smtp_host = "smtp.office365.com";
  m.smtp_port = 587;
  m.smtp_security = SmtpSecurity::Starttls;
  m.more_scopes =
      "https://graph.microsoft.com/MailboxSettings.ReadWrite https://graph.microsoft.com/Calendars.ReadWrite "
      "https://graph.microsoft.com/Mail.Send";
  return m;
}

MailSignIn MailSignIn::google(std::string client_id, std::string client_secret) {
  MailSignIn m;
  m.provider = "google";
  m.authorize_url = "https://accounts.google.com/o/oauth2/v2/auth";
  m.token_url = "https://oauth2.googleapis.com/token";
  m.client_id = std::move(client_id);
  m.client_secret = std::move(client_secret);
  m.scope =
      "openid email https://mail.google.com/ https://www.googleapis.com/auth/gmail.settings.basic "
      "https://www.googleapis.com/auth/calendar.events";
  // Google hands out a refresh token only for offline access, and asking for consent again makes
  // it do so on repeated sign-ins too.
  m.extra_params = {{"access_type", "offline"}, {"prompt", "consent"}};
  m.imap_host = "imap.gmail.com";
  m.imap_port = 993;
  m.imap_security = Security::Tls;
  m.smtp_host = "smtp.gmail.com";
  m.smtp_port = 465;
  m.smtp_security = SmtpSecurity::Tls;
  return m;
}

namespace signin {

// The client id and secret are left empty because only the two host names are read.
bool token_may_go_to(std::string_view provider, std::string_view host) {
  std::optional<MailSignIn> config;
  if (provider == "microsoft") config = MailSignIn::microsoft("");
  if (provider == "google") config = MailSignIn::google("", "");
  // An unknown provider name has no hosts to match, so it is refused.
  if (!config) return false;
  return ascii::iequals(host, config->imap_host) || ascii::iequals(host, config->smtp_host);
}

Result<void> check_token_server(const Account& account, std::string_view host) {
  // The password case must come first: it has no provider configuration, so the host look-up would
  // refuse it.
  if (account.auth == "password" || token_may_go_to(account.auth, host)) return {};
  return fail(CoreError::invalid("This inbox signs in through its provider, so it only connects to the provider's own servers."));
}

}  // namespace signin
}  // namespace velmio
