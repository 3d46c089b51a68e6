// Team shared inboxes: the team state of thread-list rows and the team views.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::engine {

// Fills the team state of rows of shared inboxes (none exist until teams are set up).
[[nodiscard]] Result<void> add_team_info(const Store& store, std::vector<ThreadSummary>& rows);
// Keeps, in order, the rows of a team view: "team_mine", "team_open", "team_done",
// "team_unassigned".
void keep_team_view(std::vector<ThreadSummary>& rows, std::string_view view);
// Records, for a reply drafted in a team's shared inbox, the team state of the thread it
// answers, so sending can tell whether a teammate replied meanwhile. Needs the team's key on
// this device; without it nothing is recorded and the draft goes on as in any inbox.
[[nodiscard]] Result<void> note_team_draft(const Store& store, std::int64_t draft_id, const Account& account,
                                           std::string_view thread_id);

// The team a shared inbox belongs to: none for a personal inbox, else the team id in its prefs,
// else the lowest team id stored here (none when no team is). Store errors as they come.
[[nodiscard]] Result<std::optional<std::int64_t>> account_team(const Store& store, const Account& account);
// Writes a shared inbox's changed connection and secret into its team's vault. Needs the team's
// key on this device; until teams are set up no device holds one, and the answer is Cloud
// "no_team" "You're not in a team on this device.".
[[nodiscard]] Result<void> team_publish_inbox(const Store& store, std::int64_t account_id);

}  // namespace velmio::engine
