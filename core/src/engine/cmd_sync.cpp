// Command rows of the account sync.
#include "engine/commands.h"

namespace velmio::commands {

void add_sync_commands(CommandTable& table) {
  // Whether a sync of the account is already running is the engine's business, not the row's.
  table.add_with<SyncArg>("sync_account", [](Engine& e, SyncArg a) -> Result<Json> {
    auto stats = a.inbox_only ? e.sync_inbox(a.account_id, a.quiet_now) : e.sync_account(a.account_id, a.quiet_now);
    if (!stats) return fail(stats.error());
    return to_json(*stats);
  });
}

}  // namespace velmio::commands
