// Mail sign-in configurations: the OAuth settings of the providers whose accounts sign in on the
// provider's own page and then reach its mail servers with an access token, and the rule that such
// an account talks only to that provider's servers (so a token never goes to a host someone typed).
//
// Pure data and string comparison: no network, no state. The shell registers the configurations it
// uses; the Google one exists only so its servers are known to token_may_go_to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "model/model.h"

namespace velmio {

struct MailSignIn {
  std::string provider;  // also written as the account's auth ("microsoft", "google")
  std::string authorize_url;
  std::string token_url;
  std::string client_id;
  std::string scope;  // scopes for the mail servers, separated by single spaces
  std::vector<std::pair<std::string, std::string>> extra_params;  // more query pairs of the authorization request
  std::string imap_host;
  std::uint16_t imap_port = 0;
  Security imap_security;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  SmtpSecurity smtp_security;
  std::optional<std::string> client_secret;  // sent with token requests when present
  std::optional<std::string> more_scopes;    // other services' scopes, asked at sign-in, obtained one by one later
  // Microsoft Graph's mailbox settings address (".../v1.0/me/mailboxSettings"); Graph's other
  // addresses are made from it. Empty for providers without Graph.
  std::string graph_settings_url;
  // Gmail's vacation settings address (".../gmail/v1/users/me/settings/vacation"). Empty for
  // providers other than Google.
  std::string vacation_url;
  // The Google Calendar API's address ("https://www.googleapis.com"); the primary calendar's
  // events are under "/calendar/v3/calendars/primary/events". Empty for providers other than Google.
  std::string calendar_api_url;

  // Microsoft 365 / Outlook: the common tenant, IMAP and SMTP scopes, Graph scopes for later.
  static MailSignIn microsoft(std::string client_id);
  // Google: Gmail's full mail access plus settings and calendar events; needs a client secret.
  static MailSignIn google(std::string client_id, std::string client_secret);

  bool operator==(const MailSignIn&) const = default;
};

// The JSON answer of a token endpoint (other keys ignored).
struct TokenReply {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::int64_t> expires_in;  // seconds
  bool operator==(const TokenReply&) const = default;
};

// What the sign-in reads of an identity token's payload.
struct Claims {
  std::optional<std::string> email;
  std::optional<std::string> preferred_username;
};

namespace signin {
// A token answer: a JSON object with a text access_token; refresh_token and id_token texts,
// expires_in a whole number, each optional (null counts as absent). None for anything else.
std::optional<TokenReply> read_token_reply(std::string_view body);
// The address an identity token names: its payload (between the first "." and the next one)
// decoded as base64url or else standard base64, read as Claims; email, else preferred_username,
// holding an "@". The signature is not checked: the address only names the account, and the
// mailbox itself is then opened with the access token. None when anything does not read.
std::optional<std::string> signed_in_address(std::string_view id_token);
// CoreError::Invalid whose message is the reason followed by " Please try again.".
CoreError signin_failed(std::string_view reason);

// The PKCE challenge of a code verifier (method S256): SHA-256 of its text in base64url without
// padding.
std::string pkce_challenge(std::string_view verifier);

// application/x-www-form-urlencoded pairs, in order ("+" for space, %XX for every byte but
// letters, digits and "-._~").
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);
// The form-decoded value of the first pair named `name` in a query text; none when absent. A
// pair without "=" has the empty value.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

// Whether an access token of this provider may be sent to host: the provider's IMAP or SMTP host,
// compared ignoring ASCII case. Unknown providers: false.
bool token_may_go_to(std::string_view provider, std::string_view host);
// Password accounts pass for every host; others only for their provider's servers, else
// CoreError::Invalid "This inbox signs in through its provider, so it only connects to the
// provider's own servers.".
[[nodiscard]] Result<void> check_token_server(const Account& account, std::string_view host);
}  // namespace signin

}  // namespace velmio
