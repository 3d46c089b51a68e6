// How the features reach an account's mailbox: an authenticated IMAP session for a stored
// account (its credential from the sign-in service), or for an account being added with the
// secret the caller holds. The way a session is opened (the real connection with its server
// rules, or a test's stand-in) is the engine's, handed in at construction.
//
// Any thread, several at once; every session is the caller's own.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmio {

class ImapConnection;
class SignInService;
class Store;
struct Account;

class MailAccess {
 public:
  // Reads an account's secret: the password, a cached or renewed access token, or the secret a
  // caller already holds.
  using Secret = std::function<Result<std::string>()>;
  // Opens the account's mailbox with the secret it reads.
  using Reach = std::function<Result<ImapConnection>(const Account& account, const Secret& secret)>;

  MailAccess(const Store& store, SignInService& sign_in, Reach reach);

  // An authenticated IMAP session for a stored account. The account is read first, so an unknown
  // id never touches the secret store; a token the server turns down is dropped from the cache.
  [[nodiscard]] Result<ImapConnection> connect(std::int64_t account_id);
  // An authenticated IMAP session for an account, stored or not yet, with this secret.
  [[nodiscard]] Result<ImapConnection> open(const Account& account, std::string_view secret);

  SignInService& sign_in() const { return sign_in_; }

 private:
  const Store& store_;
  SignInService& sign_in_;
  Reach reach_;
};

}  // namespace velmio
