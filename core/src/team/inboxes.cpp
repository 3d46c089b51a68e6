#include "team/inboxes.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "services/leftovers.h"
#include "services/services.h"
#include "services/team_presence.h"
#include "store/accounts.h"
#include "store/settings.h"
#include "store/team.h"
#include "sync/watch.h"
#include "team/keys.h"
#include "team/times_internal.h"

namespace velmio::team {

Result<Account> shared_account(const Store& store, std::int64_t account_id) {
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  if (!account->prefs.team_shared) return fail(CoreError::invalid("This inbox isn't shared with your team."));
  return std::move(*account);
}

Result<void> remove_shared_account(const Services& s, const Account& account) {
  // Its IDLE watch would otherwise go on filing mail for an account that is gone.
  s.watches.stop(account.id);
  if (auto forgotten = forget_account_leftovers(s, account.id); !forgotten) return forgotten;
  return store::delete_account(s.store, account.id);
}

Result<void> clear_team_here(const Services& s, std::int64_t team_id) {
  auto keys = team_keys(s.secrets, s.store);
  if (!keys) return fail(keys.error());
  const bool only_team =
      std::all_of(keys->begin(), keys->end(), [&](const TeamKey& k) { return k.team_id == team_id; });

  auto accounts = store::list_accounts(s.store);
  if (!accounts) return fail(accounts.error());
  // An inbox whose team is not known yet is this team's only when no other team's key is held
  // and this team comes first here; asked once, before anything of the team goes.
  std::optional<bool> first_here;
  for (const Account& account : *accounts) {
    if (!account.prefs.team_shared) continue;
    bool ours = account.prefs.team_id == team_id;
    if (!ours && account.prefs.team_id == 0 && only_team) {
      if (!first_here) {
        auto first = first_team(s);
        if (!first) return fail(first.error());
        first_here = *first == team_id;
      }
      ours = *first_here;
    }
    if (!ours) continue;
    if (auto removed = remove_shared_account(s, account); !removed) return removed;
  }
  if (auto wiped = store::wipe_team(s.store, team_id); !wiped) return wiped;
  // A team removed here keeps no presence: its viewers would otherwise linger in memory.
  s.team_presence.drop(team_id);
  return {};
}

Result<TeamMoved> team_moved(const Store& store) {
  auto text = store::setting(store, kTeamMoved);
  if (!text) return fail(text.error());
  if (!*text) return TeamMoved{};
  return read_times<std::string>(**text).value_or(TeamMoved{});
}

Result<void> set_team_moved(const Store& store, const TeamMoved& moved) {
  auto text = times_text(moved);
  if (!text) return fail(CoreError::invalid("Could not save the inbox list."));
  return store::set_setting(store, kTeamMoved, *text);
}

Result<void> note_team_moved(const Services& s, std::string_view sync_id) {
  auto moved = team_moved(s.store);
  if (!moved) return fail(moved.error());
  (*moved)[std::string(sync_id)] = std::max<std::int64_t>(s.unix_now(), 0);
  return set_team_moved(s.store, *moved);
}

}  // namespace velmio::team
