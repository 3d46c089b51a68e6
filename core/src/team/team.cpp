// Team shared inboxes: the team state of thread-list rows and the team views.
#include "team/team.h"

#include <algorithm>

#include "services/services.h"
#include "store/team.h"

namespace velmio::team {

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

namespace {
CoreError no_team() { return CoreError::cloud("no_team", "You're not in a team on this device."); }
}  // namespace

Result<SharedKey> shared_key(const Services&, const Account&) {
  // No device holds a team key until teams are set up.
  return fail(no_team());
}

Result<std::string> thread_key_for(const Services&, const SharedKey&, const Account&, std::string_view) {
  return fail(no_team());
}

Result<Json> cloud_send_for_team(const Services&, std::string_view, std::string_view, const Json&, std::int64_t) {
  return fail(no_team());
}

Result<void> team_poll_one(const Services&, std::int64_t) {
  // Nothing to fetch for a team this device is not in.
  return {};
}

std::string who(const Services& s, std::int64_t team_id, std::int64_t user_id) {
  auto email = store::team_member_email(s.store, team_id, user_id);
  if (email && *email && !(*email)->empty()) return **email;
  return "A teammate";
}

void team_after_send(const Services&, std::int64_t, std::string_view, bool) {
  // No claim is ever made without a team, so there is nothing to tell.
}

TeamCalls team_calls(const Services& s) {
  // Each call keeps its own copy of the record (references only), so the calls stay valid however
  // long the record they were made from lives.
  return TeamCalls{
      .shared_key = [s](const Account& a) { return shared_key(s, a); },
      .thread_key_for = [s](const SharedKey& k, const Account& a, std::string_view t) { return thread_key_for(s, k, a, t); },
      .cloud_send_for_team = [s](std::string_view m, std::string_view p, const Json& b,
                                 std::int64_t t) { return cloud_send_for_team(s, m, p, b, t); },
      .team_poll_one = [s](std::int64_t t) { return team_poll_one(s, t); },
      .who = [s](std::int64_t t, std::int64_t u) { return who(s, t, u); },
      .team_after_send = [s](std::int64_t t, std::string_view k, bool sent) { team_after_send(s, t, k, sent); },
  };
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
  return fail(no_team());
}

}  // namespace velmio::team
