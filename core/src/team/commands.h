// The team and membership commands: their argument records and handlers. Twelve team commands
// also read the team selector beside their record (services/args.h); with none, a command acts on
// the first team known here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/read.h"
#include "services/args.h"
#include "store/team.h"
#include "team/feed.h"
#include "team/membership.h"

namespace velmio {

// The team templates' answer form, {"team_id", "id", "name", "body", "version"}.
namespace store {
const std::array<rd::Field<TeamTemplate>, 5>& record_fields(TeamTemplate*);
inline std::string_view record_name(TeamTemplate*) { return "TeamTemplate"; }
}  // namespace store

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

struct TeamPoll {
  bool wait = false;
};
// A note on a shared conversation, with the user ids it mentions (as the front end picked them).
struct TeamCommentArg {
  std::int64_t account_id = 0;
  std::string thread_id;
  std::string text;
  std::vector<std::int64_t> mentions;
};
// A template to save: no id for a new one; the version the user edited (0 for a new one).
struct TeamTemplateArg {
  std::optional<std::string> id;
  std::string name;
  std::string body;
  std::int64_t expected_version = 0;
};
struct TeamTemplateDelete {
  std::string id;
  std::int64_t expected_version = 0;
};
// Who the user saw holding the conversation and who is to hold it; none for nobody.
struct TeamAssign {
  std::int64_t account_id = 0;
  std::string thread_id;
  std::optional<std::int64_t> expected;
  std::optional<std::int64_t> assignee;
};
struct TeamStatusArg {
  std::int64_t account_id = 0;
  std::string thread_id;
  std::string status;
};
struct TeamPresenceArg {
  std::int64_t account_id = 0;
  std::string thread_id;
  std::string kind;
};
struct TeamThreadArg {
  std::int64_t account_id = 0;
  std::string thread_id;
};
// The answer of "team_comment".
struct TeamCommentId {
  std::string id;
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
const std::array<rd::Field<TeamPoll>, 1>& record_fields(TeamPoll*);
inline std::string_view record_name(TeamPoll*) { return "TeamPoll"; }
const std::array<rd::Field<TeamCommentArg>, 4>& record_fields(TeamCommentArg*);
inline std::string_view record_name(TeamCommentArg*) { return "TeamCommentArg"; }
const std::array<rd::Field<TeamTemplateArg>, 4>& record_fields(TeamTemplateArg*);
inline std::string_view record_name(TeamTemplateArg*) { return "TeamTemplateArg"; }
const std::array<rd::Field<TeamTemplateDelete>, 2>& record_fields(TeamTemplateDelete*);
inline std::string_view record_name(TeamTemplateDelete*) { return "TeamTemplateDelete"; }
const std::array<rd::Field<TeamCommentId>, 1>& record_fields(TeamCommentId*);
const std::array<rd::Field<TeamAssign>, 4>& record_fields(TeamAssign*);
inline std::string_view record_name(TeamAssign*) { return "TeamAssign"; }
const std::array<rd::Field<TeamStatusArg>, 3>& record_fields(TeamStatusArg*);
inline std::string_view record_name(TeamStatusArg*) { return "TeamStatusArg"; }
const std::array<rd::Field<TeamPresenceArg>, 3>& record_fields(TeamPresenceArg*);
inline std::string_view record_name(TeamPresenceArg*) { return "TeamPresenceArg"; }
const std::array<rd::Field<TeamThreadArg>, 2>& record_fields(TeamThreadArg*);
inline std::string_view record_name(TeamThreadArg*) { return "TeamThreadArg"; }
inline std::string_view record_name(TeamCommentId*) { return "TeamCommentId"; }

namespace team {
const std::array<rd::Field<PollAnswer>, 2>& record_fields(PollAnswer*);
inline std::string_view record_name(PollAnswer*) { return "TeamPollAnswer"; }
}  // namespace team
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
// The change feed (team/feed.h): with wait, a long poll of every team's feed at once.
Result<PollAnswer> team_poll(const Services& s, State& st, TeamPoll a);
// Notes and templates (team/notes.h); every write fetches its team's changes once.
Result<TeamCommentId> team_comment(const Services& s, State& st, TeamCommentArg a);
Result<Json> team_delete_comment(const Services& s, State& st, TeamIdArg a);
// Answered at once from this computer's copy.
Result<std::vector<store::TeamTemplate>> team_templates(const Services& s, TeamSelector a);
Result<Json> team_save_template(const Services& s, State& st, WithTeam<TeamTemplateArg> a);
Result<Json> team_delete_template(const Services& s, State& st, WithTeam<TeamTemplateDelete> a);
// Shared conversations (team/conversations.h): assignment and status fetch the team's changes
// once; presence and the panel send nothing more.
Result<Json> team_assign(const Services& s, State& st, TeamAssign a);
Result<Json> team_set_status(const Services& s, State& st, TeamStatusArg a);
Result<Json> team_presence(const Services& s, TeamPresenceArg a);
Result<Json> team_thread(const Services& s, TeamThreadArg a);

}  // namespace team::cmd
}  // namespace velmio
