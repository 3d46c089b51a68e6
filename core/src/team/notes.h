// Team notes on shared conversations and the team's shared reply templates. Both go to the
// account server sealed under the team key, so it stores them without reading them. These calls
// only send the write and then fetch the team's changes once: what every computer stores
// (this one included) comes back through the change feed (team/feed.h).
//
// Note and template ids are 32 lower-case hex characters, made by the writer's computer; an id of
// any other form from the front end is "Bad request." and nothing is sent, since ids go into
// request paths (always as one encoded path segment).
//
//   team_comment: the text trimmed ("Write something first." when nothing is left); the inbox
//     must be shared; sealed {text, mentions} under a new id; POST
//     /team/threads/{thread key}/comments {"blob", "id"}; when the server could not be reached
//     ("offline") the same request once more, at once: the same id, so a note that did land is
//     never doubled. Answers {"id"}.
//   team_delete_comment: the stored note's team (else the first team here); DELETE
//     /team/comments/{id}.
//   team_save_template: name trimmed ("Give the template a name."), body as given, a new id when
//     none; PUT /team/templates/{id} {"blob", "expected_version"}; a stale version is "A teammate
//     just changed this template. Check their version and try again." after the feed brought
//     the teammate's version. team_delete_template writes "blob": null the same way and passes
//     the server's refusal on unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/read.h"
#include "store/team.h"
#include "team/membership.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::team {

// {"id": the new note's id}.
[[nodiscard]] Result<Json> team_comment(const Services& s, const State& st, std::int64_t account_id,
                                        std::string_view thread_id, std::string_view text,
                                        const std::vector<std::int64_t>& mentions);
// The server's reply.
[[nodiscard]] Result<Json> team_delete_comment(const Services& s, const State& st, std::string_view id);
// The stored templates with a name, of the team or of every team, by name ignoring case. No
// network.
[[nodiscard]] Result<std::vector<store::TeamTemplate>> team_templates(const Services& s,
                                                                      std::optional<std::int64_t> team);
// The server's reply.
[[nodiscard]] Result<Json> team_save_template(const Services& s, const State& st, std::optional<std::int64_t> team,
                                              const std::optional<std::string>& id, std::string_view name,
                                              std::string_view body, std::int64_t expected_version);
[[nodiscard]] Result<Json> team_delete_template(const Services& s, const State& st, std::optional<std::int64_t> team,
                                                std::string_view id, std::int64_t expected_version);

}  // namespace velmio::team
