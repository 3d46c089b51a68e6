// Teams and membership: which team a command acts on, this computer's copy of the person's teams
// (kept in step with the account server by team_refresh), a team gone from this computer, and
// creating, joining, inviting, leaving, deleting and the members' roles.
//
// The server never sees a team key, a team's name or an invite code in clear: names travel
// sealed under the team key, and an invite gives the server only the hash of the code's proof and
// the key sealed under the code's wrap key. Invite codes, keys and sealed names never reach a log
// line or an error text.
//
// A team as this computer sees it: unknown (no row, no key); key held but not stored (right after
// create or join, or a key the personal vault brought; a refresh stores it); stored with its key
// ("ready"); stored without it ("waiting_for_key"); gone (rows, shared inboxes and key removed,
// the time kept in "teams_left").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "model/read.h"
#include "store/team.h"
#include "team/records.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::team {

// What the team commands keep in the engine. The personal vault's sync builds on the team keys,
// so it sits above this folder; the engine hands it in (its outcome is never needed here).
struct State {
  std::function<void(const Services&)> vault_sync;
};

// The asked team unchanged, else first_team; no team at all is no_team().
[[nodiscard]] Result<std::int64_t> pick_team(const Services& s, std::optional<std::int64_t> asked);

// {"team_id", "status" ("ready" when the key is held, else "waiting_for_key"), "name", "role",
// "me", "members": [{"user_id", "email", "role"}]} of the asked team, else of the first team;
// {"status": "none"} when there is none or the asked team is not stored here. No network.
[[nodiscard]] Result<Json> team_status(const Services& s, std::optional<std::int64_t> asked);
// {"teams": [the status object of every stored team, by team id]}.
[[nodiscard]] Result<Json> teams_status(const Services& s);

// GET /teams, then: every team known here (stored, then held keys) the server no longer lists is
// gone; every listed team stored with its name opened under the held key (empty text when there
// is no key or it does not open) and its members in the server's order; the team vault applied
// where the key is held and the vault has a version (team_vault_apply, team/team_vault.h). A
// failed request changes nothing; later failures leave the teams before them handled.
[[nodiscard]] Result<void> refresh_teams(const Services& s, const State& st);
// refresh_teams, answered with team_status of the first team.
[[nodiscard]] Result<Json> team_refresh(const Services& s, const State& st);
// Removes a team from this computer: noted in "teams_left", its shared inboxes and rows cleared,
// its key dropped, then the personal vault synced so the person's other computers forget it too.
[[nodiscard]] Result<void> team_gone(const Services& s, const State& st, std::int64_t team_id);

// The name trimmed of Unicode white space; none when empty or longer than 80 characters.
std::optional<std::string_view> team_name(std::string_view name);
// CoreError::Invalid "Give your team a short name.".
CoreError bad_team_name();
// CoreError::Cloud "wrong_invite" "That invite code isn't right, or it has already been used or
// run out.".
CoreError wrong_invite();

// A new team named `name` (see team_name), its key made here; the status object of the new team.
[[nodiscard]] Result<Json> team_create(const Services& s, const State& st, std::string_view name);
// Joins with an invite code (letters and digits count, in any case); the joined team's status.
[[nodiscard]] Result<Json> team_join(const Services& s, const State& st, std::string_view code);
// A new invite code for the team's key: {"code", "expires_at", "id"}, the last two as the server
// sent them (null when absent). The code is shown once and kept nowhere.
[[nodiscard]] Result<Json> team_invite(const Services& s, std::optional<std::int64_t> team, std::string_view role);
// The server's "invites" of the team (null when it sent none).
[[nodiscard]] Result<Json> team_invites(const Services& s, std::optional<std::int64_t> team);
// Withdraws an invite; the server's reply as sent.
[[nodiscard]] Result<Json> team_cancel_invite(const Services& s, std::optional<std::int64_t> team,
                                              std::int64_t invite_id);
// Leaves, or deletes, the team on the server, then removes it here; the first remaining team's
// status. Nothing changes here unless the server accepted.
[[nodiscard]] Result<Json> team_leave(const Services& s, const State& st, std::optional<std::int64_t> team);
[[nodiscard]] Result<Json> team_delete(const Services& s, const State& st, std::optional<std::int64_t> team);
// Removes a member, or gives one a role (passed through unchecked), then refreshes; the team's
// status.
[[nodiscard]] Result<Json> team_remove_member(const Services& s, const State& st, std::optional<std::int64_t> team,
                                              std::int64_t user_id);
[[nodiscard]] Result<Json> team_set_role(const Services& s, const State& st, std::optional<std::int64_t> team,
                                         std::int64_t user_id, std::string_view role);

// Whether the vault lists the account's inbox (by its sync id).
bool lists(const TeamVault& vault, const Account& account);
// Whether a conversation counts as done at `time`: a row whose status is exactly "done" and
// whose status_at is not before the time.
bool is_done(const std::optional<store::TeamThreadRow>& row, std::int64_t time);

}  // namespace velmio::team
