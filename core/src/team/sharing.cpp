// Sharing an inbox with a team, stopping it, and publishing a shared inbox's changed connection.
#include "team/sharing.h"

#include <algorithm>
#include <utility>

#include "crypto/crypto.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/team.h"
#include "team/inboxes.h"
#include "team/keys.h"
#include "team/membership.h"
#include "team/team.h"
#include "team/team_vault.h"

namespace velmio::team {
namespace {

CoreError not_allowed() { return CoreError::cloud("team_not_allowed", "Only a team admin can do that."); }

void sync_vault(const Services& s, const State& st) {
  // The person's other computers learn of the change on a later sync if not now.
  if (st.vault_sync) st.vault_sync(s);
}

// The team of a shared inbox; none is no_team().
Result<std::int64_t> team_of(const Services& s, const Account& account) {
  auto team = account_team(s, account);
  if (!team) return fail(team.error());
  if (!*team) return fail(no_team());
  return **team;
}

}  // namespace

Result<bool> manages_team(const Services& s, std::int64_t team_id) {
  auto info = store::team_info(s.store, team_id);
  if (!info) return fail(info.error());
  return *info && ((*info)->role == "owner" || (*info)->role == "admin");
}

Result<void> check_connection_change(const Services& s, const Account& account) {
  if (!account.prefs.team_shared) return {};
  auto team = account_team(s, account);
  if (!team) return fail(team.error());
  if (*team) {
    auto manages = manages_team(s, **team);
    if (!manages) return fail(manages.error());
    if (*manages) return {};
  }
  return fail(CoreError::invalid("This inbox belongs to your team, so an admin needs to change this."));
}

Result<void> team_share_inbox(const Services& s, const State& st, std::optional<std::int64_t> asked,
                              std::int64_t account_id) {
  auto account = store::account(s.store, account_id);
  if (!account) return fail(account.error());
  if (account->prefs.team_shared) return {};
  auto team = pick_team(s, asked);
  if (!team) return fail(team.error());
  auto entry = team_inbox_entry(s, *account);
  if (!entry) return fail(entry.error());
  const std::int64_t shared_at = entry->updated_at;
  if (auto put = change_team_vault(s, *team, VaultChange{account->sync_id, std::move(*entry)}); !put) return put;

  // Read again: an edit made while the vault was written is kept.
  auto now = store::account(s.store, account_id);
  if (!now) return fail(now.error());
  now->prefs.team_shared = true;
  now->prefs.team_id = *team;
  now->settings_updated_at = shared_at;
  if (auto saved = store::save_account(s.store, *now); !saved) return saved;
  if (auto noted = note_team_moved(s, account->sync_id); !noted) return noted;
  sync_vault(s, st);
  return {};
}

Result<void> team_unshare_inbox(const Services& s, const State& st, std::int64_t account_id) {
  auto account = shared_account(s.store, account_id);
  if (!account) return fail(account.error());
  auto team = team_of(s, *account);
  if (!team) return fail(team.error());
  const std::string listed_as = account->sync_id;
  auto manages = manages_team(s, *team);
  if (!manages) return fail(manages.error());
  if (!*manages) return fail(not_allowed());

  // From here the inbox is the person's own, with an identity of its own: the vault's entry and
  // this account no longer match, so no teammate's apply takes it back.
  const std::string own_id = crypto::random_hex(16);
  if (auto set = store::set_sync_id(s.store, account->id, own_id); !set) return set;
  account->sync_id = own_id;
  account->prefs.team_shared = false;
  account->prefs.team_id = 0;
  account->settings_updated_at = std::max<std::int64_t>(s.unix_now(), 0);
  if (auto saved = store::save_account(s.store, *account); !saved) return saved;

  if (auto removed = change_team_vault(s, *team, VaultChange{listed_as, std::nullopt}); !removed) {
    // The vault still lists the inbox: applying it takes this account back into the team.
    (void)team_vault_apply(s, *team);
    return removed;
  }
  sync_vault(s, st);
  return {};
}

Result<void> team_publish_inbox(const Services& s, std::int64_t account_id) {
  auto account = shared_account(s.store, account_id);
  if (!account) return fail(account.error());
  auto team = team_of(s, *account);
  if (!team) return fail(team.error());
  auto entry = team_inbox_entry(s, *account);
  if (!entry) return fail(entry.error());
  return change_team_vault(s, *team, VaultChange{account->sync_id, std::move(*entry)});
}

}  // namespace velmio::team
