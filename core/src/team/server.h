// The account server's team replies as this computer reads them, and the one way a request path
// is put together from outside values.
//
// Replies follow model/read.h's strict rules: keys in any order, unknown keys skipped, a key given
// twice or a value of the wrong JSON kind refuses the record, integers are JSON integers in the
// signed 64-bit range, an optional field may be absent or null, and the array form (every field's
// value in the order below, an optional one as null) reads like the object. A reply that does not
// read is the sender's "offline" (identity/account_server.h).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/read.h"

namespace velmio::team {

// GET /team/vault: the version the server holds and the sealed TeamVault, none without one.
struct VaultReply {
  std::int64_t version = 0;
  std::optional<std::string> blob;
  bool operator==(const VaultReply&) const = default;
};

struct ServerMember {
  std::int64_t user_id = 0;
  std::string email;
  std::string role;
  bool operator==(const ServerMember&) const = default;
};

// One team as GET /teams lists it; the name is sealed under the team key.
struct ServerTeam {
  std::int64_t id = 0;
  std::string name_sealed;
  std::string role;  // this person's
  std::int64_t me = 0;
  std::int64_t members_version = 0;
  std::int64_t vault_version = 0;
  std::vector<ServerMember> members;
  bool operator==(const ServerTeam&) const = default;
};

struct TeamsReply {
  std::vector<ServerTeam> teams;
  bool operator==(const TeamsReply&) const = default;
};

// The server's state of one shared conversation. `sending_until` may be left out (0), but null
// is refused: a claim's end is never unknown.
struct ChangedThread {
  std::int64_t sending_until = 0;
  std::string thread_key;
  std::optional<std::int64_t> assignee;
  std::optional<std::int64_t> assigned_by;
  std::string status;
  std::int64_t status_at = 0;
  std::int64_t sent_count = 0;
  std::optional<std::int64_t> last_sent_by;
  std::int64_t last_sent_at = 0;
  std::optional<std::int64_t> sending_by;
  std::int64_t seq = 0;
  bool operator==(const ChangedThread&) const = default;
};

// A comment; no blob is a deleted one.
struct ChangedComment {
  std::string id;
  std::string thread_key;
  std::int64_t author = 0;
  std::optional<std::string> blob;
  std::int64_t created_at = 0;
  std::int64_t seq = 0;
  bool operator==(const ChangedComment&) const = default;
};

// A reply template; no blob is a deleted one.
struct ChangedTemplate {
  std::string id;
  std::optional<std::string> blob;
  std::int64_t version = 0;
  std::int64_t seq = 0;
  bool operator==(const ChangedTemplate&) const = default;
};

struct ChangedPresence {
  std::string thread_key;
  std::int64_t user_id = 0;
  std::string kind;
  bool operator==(const ChangedPresence&) const = default;
};

// One page of a team's change feed; every field is required.
struct Changes {
  std::int64_t team_id = 0;
  std::int64_t seq = 0;
  bool more = false;
  std::int64_t revision = 0;
  std::int64_t members_version = 0;
  std::int64_t vault_version = 0;
  std::vector<ChangedThread> threads;
  std::vector<ChangedComment> comments;
  std::vector<ChangedTemplate> templates;
  std::vector<ChangedPresence> presence;
  bool operator==(const Changes&) const = default;
};

const std::array<rd::Field<VaultReply>, 2>& record_fields(VaultReply*);
const std::array<rd::Field<ServerMember>, 3>& record_fields(ServerMember*);
const std::array<rd::Field<ServerTeam>, 7>& record_fields(ServerTeam*);
const std::array<rd::Field<TeamsReply>, 1>& record_fields(TeamsReply*);
const std::array<rd::Field<ChangedThread>, 11>& record_fields(ChangedThread*);
const std::array<rd::Field<ChangedComment>, 6>& record_fields(ChangedComment*);
const std::array<rd::Field<ChangedTemplate>, 4>& record_fields(ChangedTemplate*);
const std::array<rd::Field<ChangedPresence>, 3>& record_fields(ChangedPresence*);
const std::array<rd::Field<Changes>, 10>& record_fields(Changes*);

// One path segment from an outside text: every byte but the unreserved A-Z a-z 0-9 - . _ ~ is
// percent-encoded (upper-case hex), and a segment "." or ".." is written as "%2E" each, so
// no "/", "?", "#" or dot step in an id changes which endpoint a request reaches.
std::string path_segment(std::string_view text);
// `prefix` followed by the id in decimal ("/team/members/" and 12 -> "/team/members/12").
std::string id_path(std::string_view prefix, std::int64_t id);

}  // namespace velmio::team
