// Command handlers of adding and removing an account, creating a folder and a message's body.
#include "mailbox/commands.h"
#include "mailbox/mailbox.h"
#include "services/services.h"
#include "store/accounts.h"
#include "vault/vault.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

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

}  // namespace velmio

namespace velmio::mailbox::cmd {

Result<Folder> create_folder(const Services& s, NewFolderArg a) { return mailbox::create_folder(s.store, s.mail, a.account_id, a.name); }

Result<Body> fetch_body(const Services& s, MessageArg a) { return mailbox::fetch_body(s.store, s.mail, s.secrets, a.message_id); }

}  // namespace velmio::mailbox::cmd
