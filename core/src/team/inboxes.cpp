#include "team/inboxes.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/secret_text.h"
#include "secrets/secrets.h"
#include "services/host.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "store/accounts.h"
#include "store/ai_summaries.h"
#include "store/drafts.h"
#include "store/settings.h"
#include "store/team.h"
#include "team/keys.h"
#include "team/times_internal.h"

namespace velmio::team {

Result<void> remove_shared_account(const Services& s, const Account& account) {
  const std::int64_t id = account.id;
  auto drafts = store::draft_ids_for_account(s.store, id);
  if (!drafts) return fail(drafts.error());
  for (std::int64_t draft_id : *drafts) {
    std::error_code ignored;  // a folder that can't go stays behind; the inbox still goes
    std::filesystem::remove_all(draft_dir(s.host.data_dir, draft_id), ignored);
  }

  // Before the secret goes, so a token renewal in flight can no longer write it back; never
  // waits for a renewal that holds the cache (its entry can't serve a later account of this id).
  s.sign_in.drop_token_if_free(id);
  if (auto gone = s.secrets.remove(secrets::account_secret(id)); !gone) return fail(gone.error());
  // Account ids are reused once the highest is deleted: an OpenPGP key or AI summaries left under
  // this id would belong to the next account added.
  const std::string pgp_name = "pgp_secret:" + std::to_string(id);
  auto pgp_key = s.secrets.get(pgp_name);
  if (!pgp_key) return fail(pgp_key.error());
  if (*pgp_key) {
    const WipeOnExit wipe(**pgp_key);
    if (auto gone = s.secrets.remove(pgp_name); !gone) return fail(gone.error());
  }
  if (auto forgotten = store::forget_summaries(s.store, id); !forgotten) return fail(forgotten.error());
  return store::delete_account(s.store, id);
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
  // The team's entry in the presence table joins here when the change feed keeps one.
  return store::wipe_team(s.store, team_id);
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
