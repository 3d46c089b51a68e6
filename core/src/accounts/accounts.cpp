// The account edits: adding an account (after proving its login), editing one and removing one
// with everything it left on this computer.
//
// The edits never write the whole account row back: each writes only the columns it changes, so
// the preferences page saving while a connection change waits for its server loses neither.
//
// Every server step opens its own IMAP session and logs out when its work is done; when a step
// fails the session is only closed (the destructor), since a server that just failed a command
// has nothing more to tell us. Passwords travel as SecretText or are wiped after use and never
// reach an error text: the errors here are the form's own messages, the store's, the secret
// store's and the connection's, none of which carries the secret.
#include "accounts/accounts.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/ascii.h"
#include "base/secret_text.h"
#include "base/text.h"
#include "base/utf8.h"
#include "imap/connection.h"
#include "openpgp/keys.h"
#include "secrets/secrets.h"
#include "services/leftovers.h"
#include "services/mail_access.h"
#include "services/services.h"
#include "signin/signin.h"
#include "smtp/envelope.h"
#include "store/accounts.h"
#include "vault/sync.h"

namespace velmio::accounts {

namespace {

std::int64_t unix_now() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return s < 0 ? 0 : s;
}

template <std::size_t N>
bool one_of(std::string_view value, const std::string_view (&allowed)[N]) {
  return std::find(std::begin(allowed), std::end(allowed), value) != std::end(allowed);
}

constexpr std::string_view kReplyFrom[] = {"main", "arrived"};
constexpr std::string_view kAlerts[] = {"all", "none", "people", "default"};
// "inbox" is no role to give: the inbox is found by its name.
constexpr std::string_view kFolderRoles[] = {"sent", "junk", "trash", "drafts", "archive"};
constexpr std::uint16_t kMaxHue = 360;

Result<void> check_prefs(const AccountPrefs& p) {
  if (!one_of(p.reply_from, kReplyFrom) || !one_of(p.alerts, kAlerts) || (p.color && *p.color > kMaxHue))
    return fail(CoreError::bad_request());
  for (const auto& [path, role] : p.folder_roles)
    if (!one_of(role, kFolderRoles)) return fail(CoreError::bad_request());
  for (const Addr& alias : p.aliases) {
    if (smtp::envelope_address(text::trim(alias.address))) continue;
    std::string message = "\"";
    message += alias.address;
    message += "\" isn't a valid email address.";
    return fail(CoreError::invalid(std::move(message)));
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------- add_account

Result<Account> add_account(const Services& s, const AddAccount& form) {
  const Store& store = s.store;
  SecretStore& secrets = s.secrets;
  MailAccess& mail = s.mail;
  const std::string email(text::trim(form.email));

  // The form's checks come before any network access, in the order the user reads the form.
  if (email.find('@') == std::string::npos) return fail(CoreError::invalid("Enter a valid email address."));
  auto checked_host = checked_server_name(form.imap_host);
  if (!checked_host) return fail(checked_host.error());
  const std::string& host = *checked_host;
  if (host.empty()) return fail(CoreError::invalid("Enter a valid server name."));
  if (form.imap_port == 0) return fail(CoreError::invalid("Enter a valid server port."));
  // The password is used exactly as typed: spaces may belong to it.
  if (form.password.empty()) return fail(CoreError::invalid("Enter a password."));
  if (auto allowed = imap::check_security(host, form.security == Security::Plain); !allowed) return fail(allowed.error());
  auto exists = store::account_exists(store, email, host);
  if (!exists) return fail(exists.error());
  if (*exists) return fail(CoreError::invalid("This account has already been added."));

  const std::string_view username = text::trim(form.username);
  const std::string_view display_name = text::trim(form.display_name);
  Account trial;
  trial.email = email;
  trial.display_name = display_name.empty() ? email : std::string(display_name);
  trial.imap_host = host;
  trial.imap_port = form.imap_port;
  trial.security = form.security;
  trial.username = username.empty() ? email : std::string(username);
  trial.auth = "password";

  // Nothing is stored until the server has accepted the login.
  auto session = mail.open(trial, form.password.reveal());
  if (!session) return fail(session.error());
  std::move(*session).logout();

  auto account = store::insert_account(store, trial.email, trial.display_name, trial.imap_host,
                                       trial.imap_port, trial.security, trial.username);
  if (!account) return fail(account.error());
  const std::int64_t id = account->id;

  // An account is never left without its password: when the secret store refuses it, the row
  // goes again.
  if (auto kept = secrets.set(secrets::account_secret(id), form.password.reveal()); !kept) {
    if (auto undone = store::delete_account(store, id); !undone) return fail(undone.error());
    return fail(kept.error());
  }

  const std::string smtp_host = ascii::lower(text::trim(form.smtp_host));
  if (!smtp_host.empty()) {
    if (auto saved = store::set_smtp(store, id, smtp_host, form.smtp_port, form.smtp_security); !saved)
      return fail(saved.error());
  }

  auto stored = store::account(store, id);
  if (!stored) return fail(stored.error());
  (void)vault::vault_sync(s);  // the other devices learn of the account on a later push if this one fails
  return stored;
}

// ---------------------------------------------------------------- account edits

Result<std::string> checked_server_name(std::string_view typed) {
  std::string host = ascii::lower(text::trim(typed));
  if (utf8::any_char(host, [](char32_t c) { return text::is_white_space(c) || utf8::is_control(c); }))
    return fail(CoreError::invalid("Enter a valid server name."));
  return host;
}

Result<void> update_connection(const Services& s, const ConnectionArg& form) {
  const Store& store = s.store;
  SecretStore& secrets = s.secrets;
  MailAccess& mail = s.mail;
  auto account = store::account(store, form.account_id);
  if (!account) return fail(account.error());
  auto host = checked_server_name(form.imap_host);
  if (!host) return fail(host.error());
  if (host->empty()) return fail(CoreError::invalid("Enter a valid server name."));
  if (form.imap_port == 0) return fail(CoreError::invalid("Enter a valid server port."));

  // A new password is used exactly as typed; without one the saved secret is tried again.
  std::string password;
  const WipeOnExit wipe(password);
  if (form.password && !form.password->empty()) {
    password = std::string(form.password->reveal());
  } else {
    auto saved = secrets.get(secrets::account_secret(account->id));
    if (!saved) return fail(saved.error());
    if (!*saved) return fail(CoreError::secret("The password for this account is missing."));
    const WipeOnExit wipe_saved(**saved);
    password = **saved;
  }

  Account changed = *account;
  changed.imap_host = std::move(*host);
  changed.imap_port = form.imap_port;
  changed.security = form.security;
  const std::string_view username = text::trim(form.username);
  changed.username = username.empty() ? changed.email : std::string(username);
  if (auto allowed = imap::check_security(changed.imap_host, changed.security == Security::Plain); !allowed)
    return fail(allowed.error());

  // Nothing is kept until the server has taken the new values; no lock is held meanwhile.
  auto session = mail.open(changed, password);
  if (!session) return fail(session.error());
  std::move(*session).logout();

  changed.settings_updated_at = unix_now();
  if (auto saved = store::set_connection(store, changed); !saved) return fail(saved.error());
  if (auto kept = secrets.set(secrets::account_secret(changed.id), password); !kept) return fail(kept.error());
  (void)vault::vault_sync(s);  // the other devices learn of the change on a later push if this one fails
  return {};
}

Result<void> update_account_settings(const Store& store, const UpdateSettings& form) {
  // Empty is allowed: the outgoing server is then found automatically again.
  auto host = checked_server_name(form.smtp_host);
  if (!host) return fail(host.error());
  if (!host->empty()) {
    if (form.smtp_port == 0) return fail(CoreError::invalid("Enter a valid server port."));
    if (auto allowed = imap::check_security(*host, form.smtp_security == SmtpSecurity::Plain); !allowed)
      return fail(allowed.error());
  }
  auto account = store::account(store, form.account_id);
  if (!account) return fail(account.error());
  if (!host->empty()) {
    if (auto own = signin::check_token_server(*account, *host); !own) return fail(own.error());
  }
  account->display_name = std::string(text::trim(form.display_name));
  account->signature = form.signature;
  account->smtp_host = std::move(*host);
  account->smtp_port = form.smtp_port;
  account->smtp_security = form.smtp_security;
  account->settings_updated_at = unix_now();
  return store::set_account_settings(store, *account);
}

Result<void> update_account_prefs(const Services& s, const PrefsArg& form) {
  const Store& store = s.store;
  if (auto checked = check_prefs(form.prefs); !checked) return fail(checked.error());
  // Read first, so an unknown account is NotFound; the write checks again, as it may have gone.
  if (auto account = store::account(store, form.account_id); !account) return fail(account.error());
  if (auto saved = store::set_prefs(store, form.account_id, form.prefs, unix_now()); !saved) return fail(saved.error());
  (void)vault::vault_sync(s);  // the other devices learn of the change on a later push if this one fails
  return {};
}

// ---------------------------------------------------------------- remove_account

Result<void> remove_account(const Services& s, std::int64_t account_id) {
  auto account = store::account(s.store, account_id);
  if (!account) return fail(account.error());

  if (auto forgotten = forget_account_leftovers(s, account_id); !forgotten) return forgotten;
  if (auto noted = store::add_tombstone(s.store, account->sync_id); !noted) return fail(noted.error());
  if (auto deleted = store::delete_account(s.store, account_id); !deleted) return fail(deleted.error());
  s.store.give_room_back().detach();
  return {};
}

}  // namespace velmio::accounts
