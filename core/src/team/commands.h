// The team and membership commands: their argument records and handlers. Twelve team commands
// also read the team selector beside their record (services/args.h); with none, a command acts on
// the first team known here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/read.h"
#include "services/args.h"
#include "team/membership.h"

namespace velmio {

struct TeamNameArg {
  std::string name;
};
struct TeamCodeArg {
  std::string code;
};
struct TeamRoleArg {
  std::string role;
};
// A member's user id and the role to give them.
struct TeamMemberRole {
  std::int64_t id = 0;
  std::string role;
};

// The answer of "team_share_inbox" ({"shared": true}) and "team_unshare_inbox" ({"shared": false}).
struct InboxShared {
  bool shared = false;
};

const std::array<rd::Field<TeamNameArg>, 1>& record_fields(TeamNameArg*);
inline std::string_view record_name(TeamNameArg*) { return "TeamNameArg"; }
const std::array<rd::Field<TeamCodeArg>, 1>& record_fields(TeamCodeArg*);
inline std::string_view record_name(TeamCodeArg*) { return "TeamCodeArg"; }
const std::array<rd::Field<TeamRoleArg>, 1>& record_fields(TeamRoleArg*);
inline std::string_view record_name(TeamRoleArg*) { return "TeamRoleArg"; }
const std::array<rd::Field<TeamMemberRole>, 2>& record_fields(TeamMemberRole*);
inline std::string_view record_name(TeamMemberRole*) { return "TeamMemberRole"; }
const std::array<rd::Field<InboxShared>, 1>& record_fields(InboxShared*);
inline std::string_view record_name(InboxShared*) { return "InboxShared"; }

namespace team::cmd {

// Answered at once from this computer's copy.
Result<Json> team_status(const Services& s, State& st, TeamSelector a);
Result<Json> teams_status(const Services& s);
// GET /teams first.
Result<Json> team_refresh(const Services& s, State& st);
Result<Json> teams_refresh(const Services& s, State& st);
Result<Json> team_create(const Services& s, State& st, TeamNameArg a);
Result<Json> team_join(const Services& s, State& st, TeamCodeArg a);
Result<Json> team_invite(const Services& s, State& st, WithTeam<TeamRoleArg> a);
Result<Json> team_invites(const Services& s, State& st, TeamSelector a);
Result<Json> team_cancel_invite(const Services& s, State& st, WithTeam<DeviceArg> a);
Result<Json> team_leave(const Services& s, State& st, TeamSelector a);
Result<Json> team_delete(const Services& s, State& st, TeamSelector a);
Result<Json> team_remove_member(const Services& s, State& st, WithTeam<DeviceArg> a);
Result<Json> team_set_role(const Services& s, State& st, WithTeam<TeamMemberRole> a);
// Sharing an inbox with a team and taking it out (team/sharing.h). Unsharing reads no team
// selector: the inbox names its team.
Result<InboxShared> team_share_inbox(const Services& s, State& st, WithTeam<AccountArg> a);
Result<InboxShared> team_unshare_inbox(const Services& s, State& st, AccountArg a);

}  // namespace team::cmd
}  // namespace velmio
