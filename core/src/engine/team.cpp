// Team shared inboxes: the team state of thread-list rows and the team views.
#include "engine/team.h"

namespace velmio::engine {

Result<void> add_team_info(const Store&, std::vector<ThreadSummary>& rows) {
  // No shared inbox exists until teams are set up, so no row gets team state.
  (void)rows;
  return {};
}

void keep_team_view(std::vector<ThreadSummary>& rows, std::string_view view) {
  // Rows without team state belong to no team view.
  (void)view;
  std::erase_if(rows, [](const ThreadSummary& row) { return !row.team.has_value(); });
}

Result<void> note_team_draft(const Store&, std::int64_t draft_id, const Account& account, std::string_view thread_id) {
  // No device holds a team key until teams are set up.
  (void)draft_id;
  (void)account;
  (void)thread_id;
  return {};
}

}  // namespace velmio::engine
