// A team's change feed: how this computer learns what teammates did (assignments, status, replies
// sent, sending claims, notes, templates, who is looking at what) and that the member list or
// the team vault moved on. The only writer of the stored team state and of the presence table.
//
//   team_poll (wait)
//     not ready, or no key held: {active false, changed false}, no request. No team stored, or a
//     key whose team is not stored: refresh the teams and read the keys again. With wait and two
//     or more keys, one waiting request per team at once: the first to end decides and the others
//     are abandoned (their connections closed). Otherwise team by team in the key list's order,
//     the first error returned. active: some key still held; changed: anything moved, or no key
//     any more.
//
//   team_poll_one (key, wait)
//     no stored team: true, no request. `first` = the stored seq was 0 at the start (a team's
//     history raises no alert). Up to 20 pages: GET /team/changes?after={stored seq}&revision=
//     {presence revision}&wait={wait}; "not_in_team" removes the team here (team_gone) and is
//     true; a page of another team refreshes the teams and is true; else the page is applied,
//     then a moved member list refreshes the teams (changed), else a vault version above the one
//     applied applies the vault. `more` asks for the next page at once, without waiting.
//
//   apply_changes (key, me, first, page), with no waiting point inside
//     threads, comments and templates each replace the stored item only when they carry a higher
//     seq; comments and templates whose ids are not the program's own form are skipped; a body
//     that does not open is stored without its text (a deleted item). The presence of a revision
//     not below the held one replaces the team's rows (changed only when the revision moved).
//     Then the team's seq is raised, so a page cut short by a store error is fetched again and
//     its stored items skipped by their own seq; then the alerts gathered are sent, assignment
//     ones first: "Assigned to you" / "{} gave you a conversation", "{} mentioned you" with the
//     note's text, never on a first fetch, never for the person's own act.
//
// Two fetches of one team may overlap (a command's own fetch beside the poll): the per-item seq,
// the never-lowering team seq and the presence revision make a page applied twice, or an older
// one after a newer one, change nothing, and a team's pages are applied one at a time
// (TeamPresence::turn) so no item's check and write interleave with another page's.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "team/membership.h"
#include "team/records.h"
#include "team/server.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::team {

// Pages one call of team_poll_one fetches at most; the rest waits for the next call.
inline constexpr int kPagesPerPoll = 20;

// Whether an id of a comment or template is in the form this program makes them: 32 lower-case
// hex characters. Ids come from the front end and from teammates' feeds and go into request
// paths, so no other form is sent or stored.
bool own_id(std::string_view id);

struct PollAnswer {
  bool active = false;
  bool changed = false;
};

[[nodiscard]] Result<PollAnswer> team_poll(const Services& s, const State& st, bool wait);
[[nodiscard]] Result<bool> team_poll_one(const Services& s, const State& st, const TeamKey& key, bool wait);
[[nodiscard]] Result<bool> apply_changes(const Services& s, const TeamKey& key, std::int64_t me, bool first,
                                         const Changes& page);

}  // namespace velmio::team
