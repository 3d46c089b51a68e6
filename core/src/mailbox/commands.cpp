// Command handlers of adding and removing an account, creating a folder and a message's body.
#include "mailbox/commands.h"
#include "vault/vault.h"
#include "mailbox/mailbox.h"
#include "store/accounts.h"
#include "engine/engine.h"
#include "services/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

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

const std::array<rd::Field<MessageArg>, 1>& record_fields(MessageArg*) {
  static const std::array f{field<&MessageArg::message_id>("message_id", P::Required)};
  return f;
}

const std::array<rd::Field<NewFolderArg>, 2>& record_fields(NewFolderArg*) {
  static const std::array f{
      field<&NewFolderArg::account_id>("account_id", P::Required),
      field<&NewFolderArg::name>("name", P::Required),
  };
  return f;
}

const std::array<rd::Field<Removed>, 1>& record_fields(Removed*) {
  static const std::array f{field<&Removed::removed>("removed", P::Required)};
  return f;
}

}  // namespace velmio

namespace velmio::engine::cmd {

Result<Account> add_account(const Services& s, AddAccount a) { return engine::add_account(s.store, s.secrets, s.mail, a); }

Result<Removed> remove_account(Engine& e, AccountArg a) {
  auto account = store::account(e.store(), a.account_id);
  if (!account) return fail(account.error());
  // A team's shared inbox came from the team's vault; removing it here would only bring it back.
  if (account->prefs.team_shared)
    return fail(CoreError::invalid("This inbox belongs to your team. An admin can stop sharing it."));
  e.stop_mail_watch(a.account_id);
  if (auto removed = engine::remove_account(e.services(), a.account_id); !removed) return fail(removed.error());
  (void)vault_sync();  // the removal record reaches the other devices on a later push if not now
  return Removed{};
}

Result<Folder> create_folder(const Services& s, NewFolderArg a) { return engine::create_folder(s.store, s.mail, a.account_id, a.name); }

Result<Body> fetch_body(const Services& s, MessageArg a) { return engine::fetch_body(s.store, s.mail, s.secrets, a.message_id); }

}  // namespace velmio::engine::cmd
