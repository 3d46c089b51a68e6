// The team and membership commands.
#include "team/commands.h"

#include "team/conversations.h"
#include "team/notes.h"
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

const std::array<rd::Field<store::TeamTemplate>, 5>& store::record_fields(store::TeamTemplate*) {
  static const std::array f{
      rd::field<&TeamTemplate::team_id>("team_id", rd::Presence::Required),
      rd::field<&TeamTemplate::id>("id", rd::Presence::Required),
      rd::field<&TeamTemplate::name>("name", rd::Presence::Required),
      rd::field<&TeamTemplate::body>("body", rd::Presence::Required),
      rd::field<&TeamTemplate::version>("version", rd::Presence::Required),
  };
  return f;
}

const std::array<rd::Field<TeamPoll>, 1>& record_fields(TeamPoll*) {
  static const std::array f{rd::field<&TeamPoll::wait>("wait", rd::Presence::Defaulted)};
  return f;
}

const std::array<rd::Field<TeamCommentArg>, 4>& record_fields(TeamCommentArg*) {
  static const std::array f{
      rd::field<&TeamCommentArg::account_id>("account_id", rd::Presence::Required),
      rd::field<&TeamCommentArg::thread_id>("thread_id", rd::Presence::Required),
      rd::field<&TeamCommentArg::text>("text", rd::Presence::Required),
      rd::field<&TeamCommentArg::mentions>("mentions", rd::Presence::Defaulted),
  };
  return f;
}

const std::array<rd::Field<TeamTemplateArg>, 4>& record_fields(TeamTemplateArg*) {
  static const std::array f{
      rd::field<&TeamTemplateArg::id>("id", rd::Presence::Optional),
      rd::field<&TeamTemplateArg::name>("name", rd::Presence::Required),
      rd::field<&TeamTemplateArg::body>("body", rd::Presence::Required),
      rd::field<&TeamTemplateArg::expected_version>("expected_version", rd::Presence::Defaulted),
  };
  return f;
}

const std::array<rd::Field<TeamTemplateDelete>, 2>& record_fields(TeamTemplateDelete*) {
  static const std::array f{
      rd::field<&TeamTemplateDelete::id>("id", rd::Presence::Required),
      rd::field<&TeamTemplateDelete::expected_version>("expected_version", rd::Presence::Required),
  };
  return f;
}

const std::array<rd::Field<TeamCommentId>, 1>& record_fields(TeamCommentId*) {
  static const std::array f{rd::field<&TeamCommentId::id>("id", rd::Presence::Required)};
  return f;
}

const std::array<rd::Field<TeamAssign>, 4>& record_fields(TeamAssign*) {
  static const std::array f{
      rd::field<&TeamAssign::account_id>("account_id", rd::Presence::Required),
      rd::field<&TeamAssign::thread_id>("thread_id", rd::Presence::Required),
      rd::field<&TeamAssign::expected>("expected", rd::Presence::Optional),
      rd::field<&TeamAssign::assignee>("assignee", rd::Presence::Optional),
  };
  return f;
}

const std::array<rd::Field<TeamStatusArg>, 3>& record_fields(TeamStatusArg*) {
  static const std::array f{
      rd::field<&TeamStatusArg::account_id>("account_id", rd::Presence::Required),
      rd::field<&TeamStatusArg::thread_id>("thread_id", rd::Presence::Required),
      rd::field<&TeamStatusArg::status>("status", rd::Presence::Required),
  };
  return f;
}

const std::array<rd::Field<TeamPresenceArg>, 3>& record_fields(TeamPresenceArg*) {
  static const std::array f{
      rd::field<&TeamPresenceArg::account_id>("account_id", rd::Presence::Required),
      rd::field<&TeamPresenceArg::thread_id>("thread_id", rd::Presence::Required),
      rd::field<&TeamPresenceArg::kind>("kind", rd::Presence::Required),
  };
  return f;
}

const std::array<rd::Field<TeamThreadArg>, 2>& record_fields(TeamThreadArg*) {
  static const std::array f{
      rd::field<&TeamThreadArg::account_id>("account_id", rd::Presence::Required),
      rd::field<&TeamThreadArg::thread_id>("thread_id", rd::Presence::Required),
  };
  return f;
}

namespace team {

const std::array<rd::Field<PollAnswer>, 2>& record_fields(PollAnswer*) {
  static const std::array f{
      rd::field<&PollAnswer::active>("active", rd::Presence::Required),
      rd::field<&PollAnswer::changed>("changed", rd::Presence::Required),
  };
  return f;
}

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

Result<PollAnswer> cmd::team_poll(const Services& s, State& st, TeamPoll a) { return team::team_poll(s, st, a.wait); }

Result<TeamCommentId> cmd::team_comment(const Services& s, State& st, TeamCommentArg a) {
  auto made = team::team_comment(s, st, a.account_id, a.thread_id, a.text, a.mentions);
  if (!made) return fail(made.error());
  return TeamCommentId{made->value("id", "")};
}

Result<Json> cmd::team_delete_comment(const Services& s, State& st, TeamIdArg a) {
  return team::team_delete_comment(s, st, a.id);
}

Result<std::vector<store::TeamTemplate>> cmd::team_templates(const Services& s, TeamSelector a) {
  return team::team_templates(s, a.team_id);
}

Result<Json> cmd::team_save_template(const Services& s, State& st, WithTeam<TeamTemplateArg> a) {
  return team::team_save_template(s, st, a.team_id, a.arg.id, a.arg.name, a.arg.body, a.arg.expected_version);
}

Result<Json> cmd::team_delete_template(const Services& s, State& st, WithTeam<TeamTemplateDelete> a) {
  return team::team_delete_template(s, st, a.team_id, a.arg.id, a.arg.expected_version);
}

Result<Json> cmd::team_assign(const Services& s, State& st, TeamAssign a) {
  return team::team_assign(s, st, a.account_id, a.thread_id, a.expected, a.assignee);
}

Result<Json> cmd::team_set_status(const Services& s, State& st, TeamStatusArg a) {
  return team::team_set_status(s, st, a.account_id, a.thread_id, a.status);
}

Result<Json> cmd::team_presence(const Services& s, TeamPresenceArg a) {
  return team::team_presence(s, a.account_id, a.thread_id, a.kind);
}

Result<Json> cmd::team_thread(const Services& s, TeamThreadArg a) {
  return team::team_thread_view(s, a.account_id, a.thread_id);
}

}  // namespace team
}  // namespace velmio
