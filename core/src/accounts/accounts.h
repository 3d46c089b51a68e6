// The account edits: adding an account (after proving its login), editing one (its incoming
// server, its name and outgoing server, its preferences) and removing one with everything it left
// on this computer. Any thread; each server step opens its own IMAP session through MailAccess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/secret_text.h"
#include "model/model.h"

namespace velmio {
class MailAccess;
class SecretStore;
class Store;
struct Services;

// The form of a new account (command "add_account").
struct AddAccount {
  std::string email;
  std::string display_name;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  Security security;
  std::string username;
  SecretText password;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  SmtpSecurity smtp_security;
};

// A new incoming connection for a stored account (command "update_connection").
struct ConnectionArg {
  std::int64_t account_id = 0;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  Security security;
  std::string username;
  std::optional<SecretText> password;  // absent: no new password given
};

// The whole preferences record of an account (command "update_account_prefs").
struct PrefsArg {
  std::int64_t account_id = 0;
  AccountPrefs prefs;
};

// Name, plain signature and outgoing server (command "update_account_settings").
struct UpdateSettings {
  std::int64_t account_id = 0;
  std::string display_name;
  std::string signature;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  SmtpSecurity smtp_security;
};

}  // namespace velmio

namespace velmio::accounts {

// Command "add_account": checks the form (before any network access), proves the IMAP login
// with the password, stores the account and its password ("account-" + id; the row is deleted
// again when the password cannot be kept), the outgoing server when given, then pushes to the
// vault (outcome ignored). Invalid with the form's message, the connection's error (Auth,
// Network, ...), Secret or Db. The password never appears in an error or a log line.
[[nodiscard]] Result<Account> add_account(const Services& s, const AddAccount& form);
// The server name as a form gives it, checked: trimmed of white space, ASCII letters lower-cased;
// Invalid "Enter a valid server name." when what is left holds white space (any Unicode kind) or
// a control character. An empty name passes as empty: each form says whether it may be.
[[nodiscard]] Result<std::string> checked_server_name(std::string_view typed);

// The account edits. Each checks everything it can before it writes, then writes only its own
// columns and settings_updated_at (now), so edits of one account that overlap all survive.
//
// update_connection: the host, port, password (the given one, else the saved secret: Secret "The
// password for this account is missing." without one), plain only to this computer, then a live
// login with the new values, outside any lock; its failure is the answer and nothing changes.
// Then the row, the password saved again under the account's secret name (its failure is the
// answer while the row keeps the new values) and a vault push (outcome ignored). The password
// never reaches an error or a log line.
[[nodiscard]] Result<void> update_connection(const Services& s, const ConnectionArg& form);
// update_account_settings: an empty outgoing host is allowed (found automatically again); a host
// needs a port, plain only to this computer, and an inbox signing in through its provider only
// its provider's servers. No network, no vault push (the command makes it).
[[nodiscard]] Result<void> update_account_settings(const Store& store, const UpdateSettings& form);
// update_account_prefs: the choice fields ("Bad request." outside their words), every alias a
// valid address (Invalid naming it as given), then the record with the stored team fields kept,
// and a vault push (outcome ignored).
[[nodiscard]] Result<void> update_account_prefs(const Services& s, const PrefsArg& form);

// Removes the account from this computer (its IDLE watch is the caller's to stop first): drafts' files, secrets, cached token and
// summaries, a removal record for the vault, then its rows. No network. The first error stops
// the work (NotFound "account" for an unknown id).
[[nodiscard]] Result<void> remove_account(const Services& s, std::int64_t account_id);

}  // namespace velmio::accounts
