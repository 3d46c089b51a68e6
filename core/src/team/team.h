// Team shared inboxes: the team state of thread-list rows and the team views, and the team calls
// of sending. The keys and what they seal are in team/keys.h and team/records.h, a team's inboxes
// on this computer in team/inboxes.h, teams and membership in team/membership.h, the commands on
// shared conversations in team/conversations.h (which also holds the first four below).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "model/read.h"
#include "team/records.h"

namespace velmio {
struct Services;
class Store;
}  // namespace velmio

namespace velmio::team {

// Fills the team state of the rows of shared inboxes whose team's key is held and whose team is
// stored here: {assignee, assignee_email, mine, done, comments, viewing, replying}; other rows
// keep none. The keys, teams, accounts, member lists and note counts are read once per list,
// then per row only its team row, its newest incoming time and its presence. Without any key
// held nothing is read. A store failure fails the list.
[[nodiscard]] Result<void> add_team_info(const Services& s, std::vector<ThreadSummary>& rows);
// Keeps, in order, the rows of a team view: "team_mine" mine and not done, "team_done" done,
// "team_unassigned" nobody's and not done, "team_open" not done or without team state at all;
// any other view the rows with team state that are not done.
void keep_team_view(std::vector<ThreadSummary>& rows, std::string_view view);
// Records, for a reply drafted in a team's shared inbox, the conversation's sent count as the
// draft's team base, so sending can tell whether a teammate replied meanwhile. Needs the team's
// key on this device; without it nothing is recorded and the draft goes on as in any inbox.
[[nodiscard]] Result<void> note_team_draft(const Services& s, std::int64_t draft_id, const Account& account,
                                           std::string_view thread_id);

// A request to the account server for the team; its answer, or Cloud with the server's code.
[[nodiscard]] Result<Json> cloud_send_for_team(const Services& s, std::string_view method, std::string_view path,
                                               const Json& body, std::int64_t team_id);
// Fetches the team's changes once, without waiting (team_poll_one, team/feed.h), for the sending
// path: a team whose key is not held has nothing to fetch. Sending keeps none of the team
// commands' state, so a team found gone here is not told to the personal vault at once; its next
// sync carries it.
[[nodiscard]] Result<void> fetch_team_changes(const Services& s, std::int64_t team_id);
// A member's display address, or "A teammate" when unknown.
std::string who(const Services& s, std::int64_t team_id, std::int64_t user_id);
// Tells the team a claimed reply went out (or did not): POST /team/threads/{key}/sent {"sent"},
// then fetches its changes; both outcomes are ignored.
void team_after_send(const Services& s, std::int64_t team_id, std::string_view thread_key, bool sent);

// The team calls sending makes, so a test can stand in for the team's server.
struct TeamCalls {
  std::function<Result<TeamKey>(const Account&)> shared_key;
  std::function<Result<std::string>(const TeamKey&, const Account&, std::string_view thread_id)> thread_key_for;
  std::function<Result<Json>(std::string_view method, std::string_view path, const Json& body, std::int64_t team_id)>
      cloud_send_for_team;
  std::function<Result<void>(std::int64_t team_id)> team_poll_one;
  std::function<std::string(std::int64_t team_id, std::int64_t user_id)> who;
  std::function<void(std::int64_t team_id, std::string_view thread_key, bool sent)> team_after_send;
};
// The program's team calls (the functions above, and those of team/keys.h) over these services.
TeamCalls team_calls(const Services& s);
// The team a shared inbox belongs to: none for a personal inbox, else the team id in its prefs,
// else first_team (team/keys.h). Store and secret-store errors as they come.
[[nodiscard]] Result<std::optional<std::int64_t>> account_team(const Services& s, const Account& account);

}  // namespace velmio::team
