// A team's shared inboxes on this computer: removing one, clearing a whole team away, and the
// setting "team_moved" through which the person's other computers learn that one of their own
// inboxes now belongs to a team.
//
// A shared inbox is an ordinary local account whose prefs say team_shared, with the team's id
// (0 while the team is not known here). Every function may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"

namespace velmio {
struct Services;
class Store;
}  // namespace velmio

namespace velmio::team {

inline constexpr std::string_view kTeamMoved = "team_moved";

// The stored account when it is team-shared; a personal one is CoreError::Invalid "This inbox
// isn't shared with your team."; an unknown id fails as store::account does.
[[nodiscard]] Result<Account> shared_account(const Store& store, std::int64_t account_id);

// Removes one local shared inbox: stops its IDLE watch, removes what it leaves besides its rows
// (services/leftovers.h: drafts' attachment folders, cached token, secret, OpenPGP key, AI
// summaries; a failure there ends it and the account stays), then the account with its folders,
// mail and drafts.
[[nodiscard]] Result<void> remove_shared_account(const Services& s, const Account& account);

// Clears a team off this computer: its shared inboxes (those of the team, and those whose team is
// not known yet when this is the only team whose keys are held and the first team here), then
// its rows in the six team tables, then its entry in the presence table. The first failure is
// returned; what was removed stays removed.
[[nodiscard]] Result<void> clear_team_here(const Services& s, std::int64_t team_id);

// Sync id -> Unix seconds the inbox moved into a team.
using TeamMoved = std::map<std::string, std::int64_t>;
// The setting "team_moved"; absent or unreadable: none. Store failures are returned.
[[nodiscard]] Result<TeamMoved> team_moved(const Store& store);
// Writes the map compactly; JSON that cannot be written is CoreError::Invalid "Could not save the
// inbox list.".
[[nodiscard]] Result<void> set_team_moved(const Store& store, const TeamMoved& moved);
// Records the inbox as moved now, replacing an older time.
[[nodiscard]] Result<void> note_team_moved(const Services& s, std::string_view sync_id);

}  // namespace velmio::team
