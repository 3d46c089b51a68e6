// The team and membership commands.
#include "team/commands.h"

#include "team/sharing.h"

namespace velmio {

const std::array<rd::Field<TeamNameArg>, 1>& record_fields(TeamNameArg*) {
  static const std::array f{rd::field<&TeamNameArg::name>("name", rd::Presence::Required)};
  return f;
}

const std::array<rd::Field<TeamCodeArg>, 1>& record_fields(TeamCodeArg*) {
  static const std::array f{rd::field<&TeamCodeArg::code>("code", rd::Presence::Required)};
  return f;
}

const std::array<rd::Field<TeamRoleArg>, 1>& record_fields(TeamRoleArg*) {
  static const std::array f{rd::field<&TeamRoleArg::role>("role", rd::Presence::Required)};
  return f;
}

const std::array<rd::Field<TeamMemberRole>, 2>& record_fields(TeamMemberRole*) {
  static const std::array f{
      rd::field<&TeamMemberRole::id>("id", rd::Presence::Required),
      rd::field<&TeamMemberRole::role>("role", rd::Presence::Required),
  };
  return f;
}

const std::array<rd::Field<InboxShared>, 1>& record_fields(InboxShared*) {
  static const std::array f{rd::field<&InboxShared::shared>("shared", rd::Presence::Required)};
  return f;
}

namespace team {

Result<Json> cmd::team_status(const Services& s, State&, TeamSelector a) { return team::team_status(s, a.team_id); }
Result<Json> cmd::teams_status(const Services& s) { return team::teams_status(s); }
Result<Json> cmd::team_refresh(const Services& s, State& st) { return team::team_refresh(s, st); }

Result<Json> cmd::teams_refresh(const Services& s, State& st) {
  if (auto refreshed = team::refresh_teams(s, st); !refreshed) return fail(refreshed.error());
  return team::teams_status(s);
}

Result<Json> cmd::team_create(const Services& s, State& st, TeamNameArg a) { return team::team_create(s, st, a.name); }
Result<Json> cmd::team_join(const Services& s, State& st, TeamCodeArg a) { return team::team_join(s, st, a.code); }

Result<Json> cmd::team_invite(const Services& s, State&, WithTeam<TeamRoleArg> a) {
  return team::team_invite(s, a.team_id, a.arg.role);
}

Result<Json> cmd::team_invites(const Services& s, State&, TeamSelector a) { return team::team_invites(s, a.team_id); }

Result<Json> cmd::team_cancel_invite(const Services& s, State&, WithTeam<DeviceArg> a) {
  return team::team_cancel_invite(s, a.team_id, a.arg.id);
}

Result<Json> cmd::team_leave(const Services& s, State& st, TeamSelector a) { return team::team_leave(s, st, a.team_id); }
Result<Json> cmd::team_delete(const Services& s, State& st, TeamSelector a) { return team::team_delete(s, st, a.team_id); }

Result<Json> cmd::team_remove_member(const Services& s, State& st, WithTeam<DeviceArg> a) {
  return team::team_remove_member(s, st, a.team_id, a.arg.id);
}

Result<Json> cmd::team_set_role(const Services& s, State& st, WithTeam<TeamMemberRole> a) {
  return team::team_set_role(s, st, a.team_id, a.arg.id, a.arg.role);
}

Result<InboxShared> cmd::team_share_inbox(const Services& s, State& st, WithTeam<AccountArg> a) {
  if (auto shared = team::team_share_inbox(s, st, a.team_id, a.arg.account_id); !shared) return fail(shared.error());
  return InboxShared{true};
}

Result<InboxShared> cmd::team_unshare_inbox(const Services& s, State& st, AccountArg a) {
  if (auto unshared = team::team_unshare_inbox(s, st, a.account_id); !unshared) return fail(unshared.error());
  return InboxShared{false};
}

}  // namespace team
}  // namespace velmio
