// Team shared inboxes: the team state of thread-list rows and the team views.
#pragma once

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

}  // namespace velmio::engine
