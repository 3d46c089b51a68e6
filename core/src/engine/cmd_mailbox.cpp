// Command rows of the account commands: adding and removing an account, creating a folder and a
// message's body.
#include "engine/commands.h"

namespace velmio::commands {

void add_mailbox_commands(CommandTable& table) {
  table.add_with<AddAccount>("add_account", [](Engine& e, AddAccount a) -> Result<Json> {
    auto account = e.add_account(a);
    if (!account) return fail(account.error());
    return to_json(*account);
  });
  table.add_with<AccountArg>("remove_account", [](Engine& e, AccountArg a) -> Result<Json> {
    auto account = e.store().account(a.account_id);
    if (!account) return fail(account.error());
    // A team's shared inbox came from the team's vault; removing it here would only bring it back.
    if (account->prefs.team_shared)
      return fail(CoreError::invalid("This inbox belongs to your team. An admin can stop sharing it."));
    if (auto removed = e.remove_account(a.account_id); !removed) return fail(removed.error());
    (void)e.vault_sync();  // the removal record reaches the other devices on a later push if not now
    return Json{{"removed", true}};
  });
  table.add_with<NewFolderArg>("create_folder", [](Engine& e, NewFolderArg a) -> Result<Json> {
    return e.create_folder(a.account_id, a.name);
  });
  table.add_with<MessageArg>("fetch_body", [](Engine& e, MessageArg a) -> Result<Json> {
    auto body = e.fetch_body(a.message_id);
    if (!body) return fail(body.error());
    return to_json(*body);
  });
}

}  // namespace velmio::commands
