// What a mail server is signed in with: the account's names and one secret, either its password
// or a provider's access token. Built by whoever read the secret (the engine's connector), handed
// to the IMAP and SMTP clients, which never see a stored account.
#pragma once

#include <string>
#include <string_view>

#include "model/model.h"

namespace velmio {

struct Credential {
  enum class Kind { Password, Token };
  std::string email;     // names the account in a refusal (NeedsSignIn) and gives SMTP its EHLO name
  std::string username;  // what LOGIN, AUTH PLAIN/LOGIN or XOAUTH2 sends as the user
  std::string secret;    // the password, or the access token for Kind::Token
  Kind kind = Kind::Password;
};

// An account's credential with this secret: auth "password" signs in with a password, every
// other auth (a provider's name) with an access token.
inline Credential credential_for(const Account& account, std::string_view secret) {
  return Credential{account.email, account.username, std::string(secret),
                    account.auth == "password" ? Credential::Kind::Password : Credential::Kind::Token};
}

}  // namespace velmio
