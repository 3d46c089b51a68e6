// Team shared inboxes: the team state of thread-list rows and the team views.
#pragma once

#include <cstdint>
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

}  // namespace velmio::engine
