// Command handlers of accounts, folders and the app's own state.
#include "accounts/commands.h"
#include "classify/alerts.h"
#include "mailbox/mailbox.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/search_batch.h"
#include "store/settings.h"
#include "store/store.h"
#include "sync/limits.h"
#include "sync/watch.h"
#include "team/sharing.h"
#include "vault/sync.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<InboxOrder>, 1>& record_fields(InboxOrder*) {
  static const std::array f{field<&InboxOrder::account_ids>("account_ids", P::Required)};
  return f;
}

const std::array<rd::Field<ConnectionArg>, 6>& record_fields(ConnectionArg*) {
  static const std::array f{
      field<&ConnectionArg::account_id>("account_id", P::Required),
      field<&ConnectionArg::imap_host>("imap_host", P::Required),
      field<&ConnectionArg::imap_port>("imap_port", P::Required),
      field<&ConnectionArg::security>("security", P::Defaulted),
      field<&ConnectionArg::username>("username", P::Defaulted),
      field<&ConnectionArg::password>("password", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<PrefsArg>, 2>& record_fields(PrefsArg*) {
  static const std::array f{
      field<&PrefsArg::account_id>("account_id", P::Required),
      field<&PrefsArg::prefs>("prefs", P::Required),
  };
  return f;
}

const std::array<rd::Field<UpdateSettings>, 6>& record_fields(UpdateSettings*) {
  static const std::array f{
      field<&UpdateSettings::account_id>("account_id", P::Required),
      field<&UpdateSettings::display_name>("display_name", P::Defaulted),
      field<&UpdateSettings::signature>("signature", P::Defaulted),
      field<&UpdateSettings::smtp_host>("smtp_host", P::Defaulted),
      field<&UpdateSettings::smtp_port>("smtp_port", P::Defaulted),
      field<&UpdateSettings::smtp_security>("smtp_security", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<Cleared>, 1>& record_fields(Cleared*) {
  static const std::array f{field<&Cleared::cleared>("cleared", P::Required)};
  return f;
}

const std::array<rd::Field<Cancelled>, 1>& record_fields(Cancelled*) {
  static const std::array f{field<&Cancelled::cancelled>("cancelled", P::Required)};
  return f;
}

const std::array<rd::Field<AccountSaved>, 1>& record_fields(AccountSaved*) {
  static const std::array f{field<&AccountSaved::saved>("saved", P::Required)};
  return f;
}

const std::array<rd::Field<SearchUpdate>, 2>& record_fields(SearchUpdate*) {
  static const std::array f{
      field<&SearchUpdate::done>("done", P::Required),
      field<&SearchUpdate::total>("total", P::Required),
  };
  return f;
}

const std::array<rd::Field<MailHealth>, 3>& record_fields(MailHealth*) {
  static const std::array f{
      field<&MailHealth::bytes>("bytes", P::Required),
      field<&MailHealth::inboxes>("inboxes", P::Required),
      field<&MailHealth::search_update, rd::Emit::WhenSet>("search_update", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<AddAccount>, 10>& record_fields(AddAccount*) {
  static const std::array f{
      field<&AddAccount::email>("email", P::Required),
      field<&AddAccount::display_name>("display_name", P::Defaulted),
      field<&AddAccount::imap_host>("imap_host", P::Required),
      field<&AddAccount::imap_port>("imap_port", P::Required),
      field<&AddAccount::security>("security", P::Defaulted),
      field<&AddAccount::username>("username", P::Defaulted),
      field<&AddAccount::password>("password", P::Required),
      field<&AddAccount::smtp_host>("smtp_host", P::Defaulted),
      field<&AddAccount::smtp_port>("smtp_port", P::Defaulted),
      field<&AddAccount::smtp_security>("smtp_security", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<Removed>, 1>& record_fields(Removed*) {
  static const std::array f{field<&Removed::removed>("removed", P::Required)};
  return f;
}

}  // namespace velmio

namespace velmio::accounts::cmd {

Result<std::vector<Account>> list_accounts(const Services& s) {
  auto accounts = store::list_accounts(s.store);
  if (!accounts) return fail(accounts.error());
  return std::move(*accounts);
}

Result<std::vector<Account>> reorder_accounts(const Services& s, InboxOrder a) {
  // No id is checked against the stored accounts: the order is only a preference.
  std::string order;
  for (std::int64_t id : a.account_ids) {
    if (!order.empty()) order += ',';
    order += std::to_string(id);
  }
  if (auto saved = store::set_setting(s.store, "inbox_order", order); !saved) return fail(saved.error());
  return list_accounts(s);
}

Result<Account> add_account(const Services& s, AddAccount a) { return accounts::add_account(s, a); }

Result<Removed> remove_account(const Services& s, AccountArg a) {
  auto account = store::account(s.store, a.account_id);
  if (!account) return fail(account.error());
  // A team's shared inbox came from the team's vault; removing it here would only bring it back.
  if (account->prefs.team_shared)
    return fail(CoreError::invalid("This inbox belongs to your team. An admin can stop sharing it."));
  s.watches.stop(a.account_id);
  if (auto removed = accounts::remove_account(s, a.account_id); !removed) return fail(removed.error());
  (void)vault::vault_sync(s);  // the removal record reaches the other devices on a later push if not now
  return Removed{};
}

Result<std::vector<Folder>> list_folders(const Services& s, AccountArg a) {
  auto mode = store::effective_setting(s.store, "conversations");
  if (!mode) return fail(mode.error());
  auto folders = store::list_folders_counted(s.store, a.account_id, *mode == "on");
  if (!folders) return fail(folders.error());
  return std::move(*folders);
}

Result<MailHealth> mail_health(const Services& s) {
  auto since = store::keep_since(s.store);
  if (!since) return fail(since.error());
  auto inboxes = store::mail_health(s.store, s.limits.max_body_bytes, *since);
  if (!inboxes) return fail(inboxes.error());
  auto bytes = s.store.database_size();
  if (!bytes) return fail(bytes.error());
  auto moving = store::own_words_progress(*s.store.reading_db());
  if (!moving) return fail(moving.error());
  std::optional<SearchUpdate> update;
  if (*moving) update = SearchUpdate{(*moving)->done, (*moving)->total};
  return MailHealth{*bytes, std::move(*inboxes), update};
}

Result<Cleared> clear_saved_mail(const Services& s) {
  if (auto cleared = store::clear_saved_mail(s.store); !cleared) return fail(cleared.error());
  return Cleared{};
}

Result<Cancelled> mail_sign_in_cancel(const Services& s) {
  s.sign_in.cancel().raise();
  return Cancelled{};
}

Result<AccountSaved> update_connection(const Services& s, ConnectionArg a) {
  auto account = store::account(s.store, a.account_id);
  if (!account) return fail(account.error());
  // As stored before the change: whether the team must learn of it afterwards.
  const bool shared = account->prefs.team_shared;
  if (auto allowed = team::check_connection_change(s, *account); !allowed) return fail(allowed.error());
  if (auto done = accounts::update_connection(s, a); !done) return fail(done.error());
  // The local change stays saved when the team cannot be told; the failure is still the answer.
  if (shared) {
    if (auto published = team::team_publish_inbox(s, a.account_id); !published) return fail(published.error());
  }
  return AccountSaved{};
}

Result<AccountSaved> update_account_settings(const Services& s, UpdateSettings a) {
  if (auto done = accounts::update_account_settings(s.store, a); !done) return fail(done.error());
  (void)vault::vault_sync(s);  // the other devices learn of the change on a later push if this one fails
  return AccountSaved{};
}

Result<AccountSaved> update_account_prefs(const Services& s, PrefsArg a) {
  if (auto done = accounts::update_account_prefs(s, a); !done) return fail(done.error());
  return AccountSaved{};
}

}  // namespace velmio::accounts::cmd
