// The account commands: adding an account (after proving its login), editing one, removing one
// with everything it left on this computer, creating a folder on its server, and the text of one
// message (its stored body, or the message downloaded on the spot).
//
// The edits never write the whole account row back: each writes only the columns it changes, so
// the preferences page saving while a connection change waits for its server loses neither.
//
// Every server step opens its own IMAP session and logs out when its work is done; when a step
// fails the session is only closed (the destructor), since a server that just failed a command
// has nothing more to tell us. Passwords travel as SecretText or are wiped after use and never
// reach an error text: the errors here are the form's own messages, the store's, the secret
// store's and the connection's, none of which carries the secret.
#include "mailbox/mailbox.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "base/ascii.h"
#include "base/secret_text.h"
#include "classify/derived.h"
#include "services/mail_access.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "vault/vault.h"
#include "openpgp/keys.h"
#include "imap/connection.h"
#include "secrets/secrets.h"
#include "signin/signin.h"
#include "smtp/envelope.h"
#include "sync/pass.h"
#include "base/text.h"
#include "base/utf8.h"
#include "store/accounts.h"
#include "store/ai_summaries.h"
#include "store/bodies.h"
#include "store/drafts.h"
#include "store/folders.h"
#include "store/messages.h"

namespace velmio::engine {

namespace {

// Folder names a new folder may not take (compared after lower-casing the whole name): the
// folders every account has already, under whatever name its server uses.
constexpr std::string_view kReservedFolderNames[] = {"inbox", "sent", "drafts", "trash", "junk", "spam", "archive"};

// Where servers that keep every folder below the inbox put them, in the order they are tried.
constexpr std::string_view kNamespacePrefixes[] = {"INBOX.", "INBOX/"};

constexpr std::size_t kMaxFolderNameChars = 60;

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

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

// Whether any character of the (valid UTF-8) text satisfies the test.
template <class Test>
bool any_char(std::string_view s, Test test) {
  for (std::size_t i = 0; i < s.size();)
    if (test(utf8::next_char(s, i))) return true;
  return false;
}

Result<void> check_folder_name(std::string_view name, const std::vector<Folder>& stored) {
  if (name.empty()) return fail(CoreError::invalid("Give the folder a name."));
  if (text::char_count(name) > kMaxFolderNameChars) return fail(CoreError::invalid("That name is too long."));
  constexpr std::u32string_view kRefused = U"/\\.*%\"";
  if (any_char(name, [&](char32_t c) { return is_control(c) || kRefused.find(c) != std::u32string_view::npos; }))
    return fail(CoreError::invalid("A folder name can't include / \\ . * % or \"."));
  const std::string lowered = text::lower(name);
  bool taken = std::any_of(stored.begin(), stored.end(), [&](const Folder& f) { return ascii::iequals(f.name, name); });
  for (std::string_view reserved : kReservedFolderNames) taken = taken || lowered == reserved;
  if (taken) return fail(CoreError::invalid("You already have a folder called " + std::string(name) + "."));
  return {};
}

// The path a new folder gets: below the namespace prefix the server's folders already use, else
// at the top.
std::string new_folder_path(const std::vector<RemoteFolder>& listed, std::string_view name) {
  for (std::string_view prefix : kNamespacePrefixes)
    for (const auto& f : listed)
      if (f.path.starts_with(prefix)) return std::string(prefix) + std::string(name);
  return std::string(name);
}

}  // namespace

// ---------------------------------------------------------------- add_account

Result<Account> add_account(const Store& store, SecretStore& secrets, MailAccess& mail, const AddAccount& form) {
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
  (void)vault_sync();  // the other devices learn of the account on a later push if this one fails
  return stored;
}

// ---------------------------------------------------------------- account edits

Result<std::string> checked_server_name(std::string_view typed) {
  std::string host = ascii::lower(text::trim(typed));
  if (any_char(host, [](char32_t c) { return text::is_white_space(c) || is_control(c); }))
    return fail(CoreError::invalid("Enter a valid server name."));
  return host;
}

Result<void> update_connection(const Store& store, SecretStore& secrets, MailAccess& mail, const ConnectionArg& form) {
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
  (void)vault_sync();  // the other devices learn of the change on a later push if this one fails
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

Result<void> update_account_prefs(const Store& store, const PrefsArg& form) {
  if (auto checked = check_prefs(form.prefs); !checked) return fail(checked.error());
  // Read first, so an unknown account is NotFound; the write checks again, as it may have gone.
  if (auto account = store::account(store, form.account_id); !account) return fail(account.error());
  if (auto saved = store::set_prefs(store, form.account_id, form.prefs, unix_now()); !saved) return fail(saved.error());
  (void)vault_sync();  // the other devices learn of the change on a later push if this one fails
  return {};
}

// ---------------------------------------------------------------- create_folder

Result<Folder> create_folder(const Store& store, MailAccess& mail, std::int64_t account_id, std::string_view typed) {
  const std::string name(text::trim(typed));
  {
    auto stored = store::list_folders(store, account_id);
    if (!stored) return fail(stored.error());
    if (auto checked = check_folder_name(name, *stored); !checked) return fail(checked.error());
  }

  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  auto session = mail.connect(account_id);
  if (!session) return fail(session.error());

  auto listed = session->folders();
  if (!listed) return fail(listed.error());
  // The path is built from the name as typed; create_folder encodes it to modified UTF-7 once
  // (the prefixes are plain ASCII and come through unchanged) and answers the path the server
  // now has.
  auto created = session->create_folder(new_folder_path(*listed, name));
  if (!created) return fail(created.error());
  // A folder the server would not subscribe is still there to LIST, which the sync reads.
  (void)session->subscribe(*created);

  if (auto refreshed = sync::refresh_folders(*session, store, *account); !refreshed)
    return fail(refreshed.error());
  std::move(*session).logout();

  // The new folder is the one at the path the server answered; failing that (a server that
  // renamed it), the one whose own name, its last level decoded, is the name. Never a folder
  // whose path merely ends in the name: "Old Work" is not "Work".
  auto stored = store::list_folders(store, account_id);
  if (!stored) return fail(stored.error());
  for (const auto& f : *stored)
    if (f.path == *created) return f;
  for (const auto& f : *stored)
    if (f.name == name) return f;
  return fail(CoreError::network("The mail server didn't keep the new folder."));
}

// ---------------------------------------------------------------- fetch_body, raw_message

Result<Body> fetch_body(const Store& store, MailAccess& mail, SecretStore& secrets, std::int64_t message_id) {
  auto kept = store::body(store, message_id);
  if (!kept) return fail(kept.error());
  if (*kept) return std::move(**kept);

  auto raw = raw_message(store, mail, message_id);
  if (!raw) return fail(raw.error());
  auto location = store::message_location(store, message_id);
  if (!location) return fail(location.error());
  const pgp::Ring ring = pgp_ring(store, secrets, location->account_id);
  Body body = pgp::read_body(*raw, &ring);
  if (auto saved = store::save_body(store, message_id, body, derived::of_body(body)); !saved)
    return fail(saved.error());
  return body;
}

Result<std::string> raw_message(const Store& store, MailAccess& mail, std::int64_t message_id) {
  auto location = store::message_location(store, message_id);
  if (!location) return fail(location.error());
  auto account = store::account(store, location->account_id);
  if (!account) return fail(account.error());
  auto secret = mail.sign_in().password(location->account_id);
  if (!secret) return fail(secret.error());
  const WipeOnExit wipe(*secret);

  // Only the connection's own failure to reach the server means "offline"; a refused login or a
  // bad setting is the user's to see as it is.
  auto session = mail.open(*account, *secret);
  if (!session) {
    if (session.error().kind() == CoreError::Kind::Network) return fail(CoreError::offline());
    // A provider's token the server turned down is dropped, so the next try renews it.
    if (session.error().kind() == CoreError::Kind::NeedsSignIn) mail.sign_in().forget_token(location->account_id);
    return fail(session.error());
  }

  auto status = session->open_folder(location->path);
  if (!status) return fail(status.error());
  // UIDs name other messages once the folder's UIDVALIDITY moved (one known and the other not
  // counts as moved).
  if (status->uid_validity != location->uid_validity) {
    std::move(*session).logout();
    return fail(CoreError::invalid("This folder changed on the server. Refresh and try again."));
  }

  auto fetched = session->bodies({location->uid});
  if (!fetched) return fail(fetched.error());
  std::move(*session).logout();
  for (auto& m : *fetched)
    if (m.uid == location->uid && !m.bytes.empty()) return std::move(m.bytes);
  return fail(CoreError::not_found("This message is no longer on the server."));
}

Result<std::string> readable_message(const Store& store, MailAccess& mail, SecretStore& secrets,
                                     std::int64_t message_id) {
  auto raw = raw_message(store, mail, message_id);
  if (!raw) return fail(raw.error());
  auto location = store::message_location(store, message_id);
  if (!location) return fail(location.error());
  const pgp::Ring ring = pgp_ring(store, secrets, location->account_id);
  return pgp::readable_raw(*raw, ring);
}

// ---------------------------------------------------------------- remove_account

Result<void> remove_account(const Services& s, std::int64_t account_id) {
  auto account = store::account(s.store, account_id);
  if (!account) return fail(account.error());

  auto drafts = store::draft_ids_for_account(s.store, account_id);
  if (!drafts) return fail(drafts.error());
  for (std::int64_t draft_id : *drafts) {
    std::error_code ignored;  // a folder that can't go stays behind; the account still goes
    std::filesystem::remove_all(draft_dir(s.host.data_dir, draft_id), ignored);
  }

  // Before the secrets go: a token renewal in flight may then no longer write its refresh token
  // back. Never waits: a renewal in flight holds the cache, and its entry can't serve a later
  // account that reuses the id.
  s.sign_in.drop_token_if_free(account_id);
  if (auto gone = s.secrets.remove(secrets::account_secret(account_id)); !gone) return fail(gone.error());
  // Only an existing key costs a second write of the secret store.
  const std::string pgp_name = "pgp_secret:" + std::to_string(account_id);
  auto pgp_key = s.secrets.get(pgp_name);
  if (!pgp_key) return fail(pgp_key.error());
  if (*pgp_key) {
    const WipeOnExit wipe(**pgp_key);
    if (auto gone = s.secrets.remove(pgp_name); !gone) return fail(gone.error());
  }

  if (auto noted = store::add_tombstone(s.store, account->sync_id); !noted) return fail(noted.error());
  if (auto forgotten = store::forget_summaries(s.store, account_id); !forgotten) return fail(forgotten.error());
  if (auto deleted = store::delete_account(s.store, account_id); !deleted) return fail(deleted.error());
  s.store.give_room_back().detach();
  return {};
}

}  // namespace velmio::engine
