// Shared conversations of a team's inboxes: who has one, whether it is open or done, who is
// looking at it or writing a reply, and the team panel of one conversation.
//
// The account server knows a conversation only by its thread key (team/keys.h), computed on each
// use. The commands here only send requests and then fetch the team's changes once, so the
// person's own lists show the result at once; the stored team state is written by the change
// feed alone (team/feed.h).
//
//   team_assign (account, thread, expected, assignee)
//     POST /team/threads/{key}/assign {"assignee", "expected"} (null for none); the changes
//     fetched whatever happened; a "team_stale" refusal reads the row again and names who holds
//     it now ("{} already has this one.") or says it changed ("Someone just changed this...").
//   team_set_status (account, thread, status)
//     POST .../status {"expected": the stored status or "open", "status", "through": the newest
//     incoming message's time}; then the changes.
//   team_presence (account, thread, kind)
//     POST .../presence {"kind"} as the front end gave it: {"ok": true} whatever the server said;
//     {"ok": false} and no request for a personal inbox or a team whose key is not held.
//   team_thread_view (account, thread)
//     the panel object, or null for a personal inbox, no team, or a team not stored here.
//
// A conversation without a stored row is unassigned, "open", never sent to. Done: team::is_done
// against the newest incoming message, so a later email reopens it without any request.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "team/membership.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::team {

// The addresses of the teammates viewing and replying to one conversation, from the team's
// presence rows in their order: this person's own rows and rows of members not stored here are
// left out; "replying" replies, every other kind views; a teammate replying is not also listed as
// viewing.
struct Presence {
  std::vector<std::string> viewing;
  std::vector<std::string> replying;
};
[[nodiscard]] Presence presence_on(const Services& s, std::int64_t team_id, std::string_view thread_key,
                                   std::int64_t me);

[[nodiscard]] Result<Json> team_assign(const Services& s, const State& st, std::int64_t account_id,
                                       std::string_view thread_id, std::optional<std::int64_t> expected,
                                       std::optional<std::int64_t> assignee);
[[nodiscard]] Result<Json> team_set_status(const Services& s, const State& st, std::int64_t account_id,
                                           std::string_view thread_id, std::string_view status);
[[nodiscard]] Json team_presence(const Services& s, std::int64_t account_id, std::string_view thread_id,
                                 std::string_view kind);
[[nodiscard]] Result<Json> team_thread_view(const Services& s, std::int64_t account_id, std::string_view thread_id);

}  // namespace velmio::team
