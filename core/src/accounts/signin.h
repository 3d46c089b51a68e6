// Mail OAuth sign-in: token requests to a provider's token endpoint, the browser sign-in with
// PKCE and a loopback redirect, and what the setup screen asks about sign-in. Any thread; the
// configurations, the HTTP client and the token cache are the sign-in service's.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "net/http.h"
#include "providers/providers.h"
#include "signin/signin.h"

namespace velmio {
class SignInService;
struct Services;
}  // namespace velmio

namespace velmio::accounts {

// Whether a browser sign-in can start for the provider: it is configured and a URL opener exists.
bool can_sign_in_with(const SignInService& sign_in, bool can_open_urls, std::string_view provider);
// Command "sign_in_providers": each configured provider -> whether a browser sign-in can start.
std::map<std::string, bool> sign_in_providers(const SignInService& sign_in, bool can_open_urls);
// Command "find_provider": server discovery for the address, with the browser sign-in marked
// where one can start. Never fails.
Found find_provider_reply(const SignInService& sign_in, bool can_open_urls, bool check_server_addresses,
                         std::string_view email);
// Command "mail_sign_in": the browser sign-in with PKCE and a loopback redirect (up to 300 s),
// then the code exchange, an IMAP test, and the account added or converted.
[[nodiscard]] Result<Account> mail_sign_in(const Services& s, std::string_view email, std::string_view provider);

}  // namespace velmio::accounts
