// Putting one of the person's inboxes into a team, taking it out again, and keeping the team's
// copy of a shared inbox's connection current: the three writes of the team's vault
// (team/team_vault.h). Teammates' computers take each change on their next apply of the vault.
//
//   team_share_inbox (team or none, account)
//     an inbox already shared: done, with no request; else the team (pick_team), the inbox's
//     entry, the entry put into the vault (a failure leaves the inbox personal), then the account
//     marked shared with the team as of the entry's time, its sync id noted in "team_moved" and
//     the personal vault synced (its outcome ignored), so the person's other computers follow.
//   team_unshare_inbox (account)
//     the shared inbox, its team (none: no_team()), the right to manage it (below: else
//     CoreError::Cloud "team_not_allowed" "Only a team admin can do that.", before anything
//     changes); then a new sync id and the account personal again as of now, and the old sync id
//     removed from the vault. When that fails the vault is applied again (its outcome ignored),
//     which takes the inbox back into the team while the vault still lists it, and the failure
//     is the answer; else the personal vault is synced.
//   team_publish_inbox (account)
//     a fresh entry of the shared inbox (updated_at now) put into its team's vault; the account
//     is not changed.
//
// Who may manage a shared inbox (unsharing, changing its connection): a person whose team is
// stored here with their own role "owner" or "admin". A role this computer does not know, or a
// team it has not stored, is refused like "member": a right is never assumed.
#pragma once

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "model/model.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::team {

struct State;

// Whether this person manages the team here (see above). Store failures are returned.
[[nodiscard]] Result<bool> manages_team(const Services& s, std::int64_t team_id);
// The guard of a connection change: nothing for a personal inbox; for a shared one that this
// person does not manage, CoreError::Invalid "This inbox belongs to your team, so an admin needs
// to change this.".
[[nodiscard]] Result<void> check_connection_change(const Services& s, const Account& account);

[[nodiscard]] Result<void> team_share_inbox(const Services& s, const State& st, std::optional<std::int64_t> team,
                                            std::int64_t account_id);
[[nodiscard]] Result<void> team_unshare_inbox(const Services& s, const State& st, std::int64_t account_id);
[[nodiscard]] Result<void> team_publish_inbox(const Services& s, std::int64_t account_id);

}  // namespace velmio::team
