// Microsoft Graph for accounts that sign in with Microsoft, and the one way the engine reads a
// provider's web API: an access token per Graph permission from the saved refresh token, a
// finished message sent through Graph's sendMail, and a prepared request's answer as JSON.
//
// Nothing is cached or retried: every Graph call makes its own refresh-token grant for its own
// permission. Any thread, several at once.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "model/model.h"
#include "model/read.h"
#include "net/http.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::accounts {

// Graph permissions: the Graph resource followed by the permission name, as the Microsoft
// sign-in asks for them among its other services' scopes.
inline constexpr std::string_view kGraphMailSend = "https://graph.microsoft.com/Mail.Send";
inline constexpr std::string_view kGraphMailboxSettings = "https://graph.microsoft.com/MailboxSettings.ReadWrite";

// An access token for one Graph permission: a refresh-token grant at the provider's token
// endpoint. No saved refresh token, or the endpoint saying 400 or 401: NeedsSignIn with the
// account's address; another non-2xx: Network "the sign-in service answered <status>"; an
// answer without a text access_token: Network "the sign-in service gave a bad answer". A
// rotated refresh token is saved only when it differs, and never after the account's removal
// began.
[[nodiscard]] Result<std::string> graph_token_for(const Services& s, const Account& account, std::string_view scope);

// Sends a complete MIME message through Graph's sendMail (the message in base64 as text/plain).
// A non-2xx answer: Invalid "Microsoft didn't accept that (error <status>).".
[[nodiscard]] Result<void> graph_send(const Services& s, const Account& account, std::string_view message_bytes);

// Sends a prepared request (method, address, bearer token, body) to a provider's web API and
// reads the answer: 401 or 403 is NeedsSignIn with the account's address, another non-2xx Invalid
// "Your provider didn't accept that (error <status>).", a 2xx body that is empty or not JSON the
// JSON null (a 204 answer to a change is a success).
[[nodiscard]] Result<Json> reply_json(const Services& s, const http::Request& request, const Account& account);

// The authorisation header carrying an access token.
std::pair<std::string, std::string> bearer(std::string_view token);

// The sendMail address made from the mailbox settings address ("/mailboxSettings" at its end
// replaced by "/sendMail").
std::string graph_send_url(std::string_view settings_url);

}  // namespace velmio::accounts
