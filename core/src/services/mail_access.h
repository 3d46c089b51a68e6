// How the features reach an account's mailbox: an authenticated IMAP session for a stored
// account (its credential from the sign-in service), or for an account being added with the
// secret the caller holds. The way a session is opened (the real connection with its server
// rules, or a test's stand-in) is handed in at construction.
//
// Any thread, several at once; every session is the caller's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "services/outside.h"

namespace velmio {

class ImapConnection;
class Outside;
class SignInService;
class Store;
struct Account;

class MailAccess {
 public:
  using Secret = SecretReader;
  // Opens the account's mailbox with the secret it reads.
  using Reach = MailboxConnector;

  MailAccess(const Store& store, SignInService& sign_in, Reach reach);

  // An authenticated IMAP session for a stored account. The account is read first, so an unknown
  // id never touches the secret store; a token the server turns down is dropped from the cache.
  [[nodiscard]] Result<ImapConnection> connect(std::int64_t account_id);
  // An authenticated IMAP session for an account, stored or not yet, with this secret.
  [[nodiscard]] Result<ImapConnection> open(const Account& account, std::string_view secret);
  // An authenticated IMAP session for an account with the secret `secret` reads when the session
  // signs in (a long pass reads it for each connection, so a token renewed meanwhile is used).
  [[nodiscard]] Result<ImapConnection> reach(const Account& account, const Secret& secret);

  SignInService& sign_in() const { return sign_in_; }

 private:
  const Store& store_;
  SignInService& sign_in_;
  Reach reach_;
};

// How the program reaches a mailbox: a test's stand-in when `outside` has one, else the real
// connection, refused for an unencrypted remote server and, for a provider's token, for any server
// but the provider's own.
MailAccess::Reach reach_through(const Outside& outside, bool check_server_addresses);

}  // namespace velmio
