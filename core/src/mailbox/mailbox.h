// The account commands: adding an account (after proving its login), editing one (its incoming
// server, its name and outgoing server, its preferences), removing one with everything it left
// on this computer, creating a folder on its server, and the text of one message. Any thread;
// each server step opens its own IMAP session through MailAccess.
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

namespace velmio::engine {

// Command "add_account": checks the form (before any network access), proves the IMAP login
// with the password, stores the account and its password ("account-" + id; the row is deleted
// again when the password cannot be kept), the outgoing server when given, then pushes to the
// vault (outcome ignored). Invalid with the form's message, the connection's error (Auth,
// Network, ...), Secret or Db. The password never appears in an error or a log line.
[[nodiscard]] Result<Account> add_account(const Store& store, SecretStore& secrets, MailAccess& mail,
                                           const AddAccount& form);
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
[[nodiscard]] Result<void> update_connection(const Store& store, SecretStore& secrets, MailAccess& mail,
                                             const ConnectionArg& form);
// update_account_settings: an empty outgoing host is allowed (found automatically again); a host
// needs a port, plain only to this computer, and an inbox signing in through its provider only
// its provider's servers. No network, no vault push (the command makes it).
[[nodiscard]] Result<void> update_account_settings(const Store& store, const UpdateSettings& form);
// update_account_prefs: the choice fields ("Bad request." outside their words), every alias a
// valid address (Invalid naming it as given), then the record with the stored team fields kept,
// and a vault push (outcome ignored).
[[nodiscard]] Result<void> update_account_prefs(const Store& store, const PrefsArg& form);

// Command "create_folder": checks the name against the stored folders, creates the folder on
// the server (below "INBOX." or "INBOX/" when the server keeps its folders there; the name is
// sent in modified UTF-7), refreshes the stored folder list and answers the new folder.
[[nodiscard]] Result<Folder> create_folder(const Store& store, MailAccess& mail, std::int64_t account_id,
                                            std::string_view name);
// The stored body of a message, or the message downloaded, decoded (OpenPGP where it can) and
// stored. Errors of raw_message pass through.
[[nodiscard]] Result<Body> fetch_body(const Store& store, MailAccess& mail, SecretStore& secrets,
                                       std::int64_t message_id);
// The message's bytes exactly as its server folder gives them. Offline when the server cannot
// be reached; Invalid "This folder changed on the server. Refresh and try again." when the
// folder's UIDVALIDITY moved (nothing downloaded); NotFound "This message is no longer on the
// server." when the server has no such UID.
[[nodiscard]] Result<std::string> raw_message(const Store& store, MailAccess& mail, std::int64_t message_id);
// The message in the form it can be read: a PGP/MIME message opened with its account's ring
// (decrypted, or the signed part alone), any other message as raw_message gives it. Errors of
// raw_message and of finding the message pass through.
[[nodiscard]] Result<std::string> readable_message(const Store& store, MailAccess& mail, SecretStore& secrets,
                                                   std::int64_t message_id);
// Removes the account from this computer (its IDLE watch is the caller's to stop first): drafts' files, secrets, cached token and
// summaries, a removal record for the vault, then its rows. No network. The first error stops
// the work (NotFound "account" for an unknown id).
[[nodiscard]] Result<void> remove_account(const Services& s, std::int64_t account_id);

}  // namespace velmio::engine
