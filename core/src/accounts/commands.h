// The commands of accounts, folders and the app's own state: their argument records (those of
// the account edits live with the edits, engine/mailbox.h) and answer records, the field tables
// (cmd_accounts.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/secret_text.h"
#include "mailbox/mailbox.h"
#include "model/model.h"
#include "model/read.h"
#include "store/folders.h"

namespace velmio {

struct Services;

namespace rd {
// A secret argument: a JSON string, kept as SecretText.
bool read_value(In in, SecretText& out);
}  // namespace rd

struct AccountArg {
  std::int64_t account_id = 0;
};

struct InboxOrder {
  std::vector<std::int64_t> account_ids;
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
struct MailHealth {
  std::int64_t bytes = 0;  // the database's size
  std::vector<store::InboxHealth> inboxes;
};

// The answer of "alert_test": the test notification went to the shell's alert hook. Without a hook
// the command fails with kNoAlerts instead.
inline constexpr std::string_view kNoAlerts = "Notifications aren't available yet: this version can't show them.";
struct AlertSent {
  bool sent = false;
};

const std::array<rd::Field<AccountArg>, 1>& record_fields(AccountArg*);
const std::array<rd::Field<InboxOrder>, 1>& record_fields(InboxOrder*);
const std::array<rd::Field<ConnectionArg>, 6>& record_fields(ConnectionArg*);
const std::array<rd::Field<PrefsArg>, 2>& record_fields(PrefsArg*);
const std::array<rd::Field<UpdateSettings>, 6>& record_fields(UpdateSettings*);
const std::array<rd::Field<Cleared>, 1>& record_fields(Cleared*);
const std::array<rd::Field<Cancelled>, 1>& record_fields(Cancelled*);
const std::array<rd::Field<AccountSaved>, 1>& record_fields(AccountSaved*);
const std::array<rd::Field<MailHealth>, 2>& record_fields(MailHealth*);
const std::array<rd::Field<AlertSent>, 1>& record_fields(AlertSent*);

// The names the command schema gives the records.
inline std::string_view record_name(AccountArg*) { return "AccountArg"; }
inline std::string_view record_name(InboxOrder*) { return "InboxOrder"; }
inline std::string_view record_name(ConnectionArg*) { return "ConnectionArg"; }
inline std::string_view record_name(PrefsArg*) { return "PrefsArg"; }
inline std::string_view record_name(UpdateSettings*) { return "UpdateSettings"; }
inline std::string_view record_name(Cleared*) { return "Cleared"; }
inline std::string_view record_name(Cancelled*) { return "Cancelled"; }
inline std::string_view record_name(AccountSaved*) { return "AccountSaved"; }
inline std::string_view record_name(MailHealth*) { return "MailHealth"; }
inline std::string_view record_name(AlertSent*) { return "AlertSent"; }

namespace engine::cmd {

Result<std::vector<Account>> list_accounts(const Services& s);
Result<std::vector<Account>> reorder_accounts(const Services& s, InboxOrder a);
Result<std::vector<Folder>> list_folders(const Services& s, AccountArg a);
Result<MailHealth> mail_health(const Services& s);
Result<Cleared> clear_saved_mail(const Services& s);
Result<Cancelled> mail_sign_in_cancel(const Services& s);
Result<AlertSent> alert_test(const Services& s);
// The account edits; each answers {"saved": true}. update_connection also makes the team steps:
// a member of the inbox's team is refused, and a shared inbox is published to its team again.
Result<AccountSaved> update_connection(const Services& s, ConnectionArg a);
Result<AccountSaved> update_account_settings(const Services& s, UpdateSettings a);
Result<AccountSaved> update_account_prefs(const Services& s, PrefsArg a);

}  // namespace engine::cmd
}  // namespace velmio
