// The commands of accounts: listing, ordering, adding and removing them, their edits, mail
// sign-in and what the setup screen asks about it, out-of-office replies, folders and the health of
// the saved mail. Their argument records (those of the account edits live with the edits,
// accounts.h) and answer records, the field tables (commands.cpp, signin_commands.cpp,
// out_of_office_commands.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/accounts.h"
#include "appsettings/commands.h"
#include "autoreply/autoreply.h"
#include "base/error.h"
#include "base/secret_text.h"
#include "model/model.h"
#include "model/read.h"
#include "providers/providers.h"
#include "services/args.h"
#include "store/folders.h"

namespace velmio {

struct Services;

struct InboxOrder {
  std::vector<std::int64_t> account_ids;
};

// The answer of "remove_account": {"removed": true}.
struct Removed {
  bool removed = true;
};

// The answers of commands that only say they were done: {"cleared": true}, {"cancelled": true}.
struct Cleared {
  bool cleared = true;
};
struct Cancelled {
  bool cancelled = true;
};
// The answer of the account edits: {"saved": true}.
struct AccountSaved {
  bool saved = true;
};

// The health of the saved mail (command "mail_health"): the database size and every account's folders.
// The search index being brought to its current form after an upgrade (the messages moved, of
// all that move), while it runs.
struct SearchUpdate {
  std::int64_t done = 0;
  std::int64_t total = 0;
};

struct MailHealth {
  std::int64_t bytes = 0;  // the database's size
  std::vector<store::InboxHealth> inboxes;
  std::optional<SearchUpdate> search_update = std::nullopt;  // left out when nothing is being brought up to date
};

const std::array<rd::Field<AddAccount>, 10>& record_fields(AddAccount*);
const std::array<rd::Field<Removed>, 1>& record_fields(Removed*);
const std::array<rd::Field<InboxOrder>, 1>& record_fields(InboxOrder*);
const std::array<rd::Field<ConnectionArg>, 6>& record_fields(ConnectionArg*);
const std::array<rd::Field<PrefsArg>, 2>& record_fields(PrefsArg*);
const std::array<rd::Field<UpdateSettings>, 6>& record_fields(UpdateSettings*);
const std::array<rd::Field<Cleared>, 1>& record_fields(Cleared*);
const std::array<rd::Field<Cancelled>, 1>& record_fields(Cancelled*);
const std::array<rd::Field<AccountSaved>, 1>& record_fields(AccountSaved*);
const std::array<rd::Field<SearchUpdate>, 2>& record_fields(SearchUpdate*);
const std::array<rd::Field<MailHealth>, 3>& record_fields(MailHealth*);

// The names the command schema gives the records.
inline std::string_view record_name(AddAccount*) { return "AddAccount"; }
inline std::string_view record_name(Removed*) { return "Removed"; }
inline std::string_view record_name(InboxOrder*) { return "InboxOrder"; }
inline std::string_view record_name(ConnectionArg*) { return "ConnectionArg"; }
inline std::string_view record_name(PrefsArg*) { return "PrefsArg"; }
inline std::string_view record_name(UpdateSettings*) { return "UpdateSettings"; }
inline std::string_view record_name(Cleared*) { return "Cleared"; }
inline std::string_view record_name(Cancelled*) { return "Cancelled"; }
inline std::string_view record_name(AccountSaved*) { return "AccountSaved"; }
inline std::string_view record_name(SearchUpdate*) { return "SearchUpdate"; }
inline std::string_view record_name(MailHealth*) { return "MailHealth"; }

struct FindProviderArg {
  std::string email;
};

struct MailSignInArg {
  std::string email;
  std::string provider;
};

const std::array<rd::Field<FindProviderArg>, 1>& record_fields(FindProviderArg*);
const std::array<rd::Field<MailSignInArg>, 2>& record_fields(MailSignInArg*);

// The names the command schema gives the argument records.
inline std::string_view record_name(FindProviderArg*) { return "FindProviderArg"; }
inline std::string_view record_name(MailSignInArg*) { return "MailSignInArg"; }

struct AutoReplyArg {
  std::int64_t account_id = 0;
  autoreply::AutoReply reply;
};

const std::array<rd::Field<AutoReplyArg>, 2>& record_fields(AutoReplyArg*);
inline std::string_view record_name(AutoReplyArg*) { return "AutoReplyArg"; }

namespace accounts::cmd {

Result<std::vector<Account>> list_accounts(const Services& s);
Result<std::vector<Account>> reorder_accounts(const Services& s, InboxOrder a);
Result<Account> add_account(const Services& s, AddAccount a);
// Stops the account's IDLE watch, removes the account from this computer and pushes to the vault.
Result<Removed> remove_account(const Services& s, AccountArg a);
Result<std::vector<Folder>> list_folders(const Services& s, AccountArg a);
Result<MailHealth> mail_health(const Services& s);
Result<Cleared> clear_saved_mail(const Services& s);
Result<Cancelled> mail_sign_in_cancel(const Services& s);
// The account edits; each answers {"saved": true}. update_connection also makes the team steps:
// a shared inbox is changed only by those who manage its team here (team/sharing.h), and is then
// published to its team again.
Result<AccountSaved> update_connection(const Services& s, ConnectionArg a);
Result<AccountSaved> update_account_settings(const Services& s, UpdateSettings a);
Result<AccountSaved> update_account_prefs(const Services& s, PrefsArg a);

Result<Found> find_provider(const Services& s, FindProviderArg a);
Result<Account> mail_sign_in(const Services& s, MailSignInArg a);
Result<std::map<std::string, bool>> sign_in_providers(const Services& s);

Result<Json> auto_reply_get(const Services& s, AccountArg a);
Result<SettingSaved> auto_reply_set(const Services& s, AutoReplyArg a);

}  // namespace accounts::cmd
}  // namespace velmio
