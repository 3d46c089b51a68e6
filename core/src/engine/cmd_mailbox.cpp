// Command handlers of adding and removing an account, creating a folder and a message's body.
#include "engine/cmd_internal.h"
#include "engine/identity.h"
#include "engine/mailbox.h"
#include "store/accounts.h"

namespace velmio::engine::cmd {

Result<Json> add_account(Engine& e, AddAccount a) {
  auto account = engine::add_account(e, a);
  if (!account) return fail(account.error());
  return to_json(*account);
}

Result<Json> remove_account(Engine& e, AccountArg a) {
  auto account = store::account(e.store(), a.account_id);
  if (!account) return fail(account.error());
  // A team's shared inbox came from the team's vault; removing it here would only bring it back.
  if (account->prefs.team_shared)
    return fail(CoreError::invalid("This inbox belongs to your team. An admin can stop sharing it."));
  if (auto removed = engine::remove_account(e, a.account_id); !removed) return fail(removed.error());
  (void)vault_sync(e);  // the removal record reaches the other devices on a later push if not now
  return Json{{"removed", true}};
}

Result<Json> create_folder(Engine& e, NewFolderArg a) { return engine::create_folder(e, a.account_id, a.name); }

Result<Json> fetch_body(Engine& e, MessageArg a) {
  auto body = engine::fetch_body(e, a.message_id);
  if (!body) return fail(body.error());
  return to_json(*body);
}

}  // namespace velmio::engine::cmd
