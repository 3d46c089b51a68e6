// Team shared inboxes: the team state of thread-list rows and the team views.
#include "engine/team.h"

#include <algorithm>

#include "store/team.h"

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

Result<std::optional<std::int64_t>> account_team(const Store& store, const Account& account) {
  if (!account.prefs.team_shared) return std::optional<std::int64_t>();
  if (account.prefs.team_id != 0) return std::optional<std::int64_t>(account.prefs.team_id);
  auto teams = store::team_infos(store);
  if (!teams) return fail(teams.error());
  if (teams->empty()) return std::optional<std::int64_t>();
  const auto lowest = std::min_element(teams->begin(), teams->end(),
                                       [](const auto& a, const auto& b) { return a.team_id < b.team_id; });
  return std::optional<std::int64_t>(lowest->team_id);
}

Result<void> team_publish_inbox(const Store&, std::int64_t account_id) {
  // No device holds a team key until teams are set up, so nothing can be written to a team vault.
  (void)account_id;
  return fail(CoreError::cloud("no_team", "You're not in a team on this device."));
}

}  // namespace velmio::engine
