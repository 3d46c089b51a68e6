// The team tables: teams and members, shared thread states, comments and templates, and the team
// base of reply drafts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/store.h"

namespace velmio::store {

struct TeamInfo {
  std::int64_t team_id = 0;
  std::string name;
  std::int64_t me = 0;
  std::string role;
  bool operator==(const TeamInfo&) const = default;
};
struct TeamPerson {
  std::int64_t user_id = 0;
  std::string email;
  std::string role;
  bool operator==(const TeamPerson&) const = default;
};
struct TeamTemplate {
  std::int64_t team_id = 0;
  std::string id;
  std::string name;
  std::string body;
  std::int64_t version = 0;
  bool operator==(const TeamTemplate&) const = default;
};
struct TeamComment {
  std::string id;
  std::int64_t author = 0;
  std::string text;
  std::int64_t created_at = 0;
  bool operator==(const TeamComment&) const = default;
};
struct TeamThreadRow {
  std::string thread_key;
  std::optional<std::int64_t> assignee;
  std::string status;
  std::int64_t status_at = 0;
  std::int64_t sent_count = 0;
  std::optional<std::int64_t> last_sent_by;
  std::int64_t last_sent_at = 0;
  std::optional<std::int64_t> sending_by;
  std::int64_t seq = 0;
  std::int64_t sending_until = 0;
  bool operator==(const TeamThreadRow&) const = default;
};
// The three counters of a team row. A closed set: no caller ever names a column.
enum class TeamCounter { VaultSeen, MembersVersion, Seq };

[[nodiscard]] Result<std::vector<TeamInfo>> team_infos(const Store& store);
[[nodiscard]] Result<std::optional<TeamInfo>> team_info(const Store& store, std::int64_t team_id);
// Stores the team (counters vault_seen and seq kept) and replaces its members in the given
// order, in one transaction; a repeated user id fails the whole call.
[[nodiscard]] Result<void> save_team_info(const Store& store, std::int64_t team_id, std::string_view name,
                                          std::int64_t me, std::string_view role, std::int64_t members_version,
                                          std::span<const TeamPerson> members);
// The counter's value; 0 for a team not stored.
[[nodiscard]] Result<std::int64_t> team_number(const Store& store, std::int64_t team_id, TeamCounter counter);
[[nodiscard]] Result<std::int64_t> team_vault_seen(const Store& store, std::int64_t team_id);
[[nodiscard]] Result<std::int64_t> team_members_version(const Store& store, std::int64_t team_id);
[[nodiscard]] Result<std::int64_t> team_seq(const Store& store, std::int64_t team_id);
// Never lower the counter; no-op for a team not stored.
[[nodiscard]] Result<void> set_team_vault_seen(const Store& store, std::int64_t team_id, std::int64_t version);
[[nodiscard]] Result<void> advance_team_seq(const Store& store, std::int64_t team_id, std::int64_t seq);
[[nodiscard]] Result<std::vector<TeamPerson>> team_members(const Store& store, std::int64_t team_id);
[[nodiscard]] Result<std::optional<std::string>> team_member_email(const Store& store, std::int64_t team_id,
                                                                   std::int64_t user_id);
[[nodiscard]] Result<std::map<std::int64_t, std::string>> team_member_emails(const Store& store, std::int64_t team_id);
[[nodiscard]] Result<std::optional<TeamThreadRow>> team_thread(const Store& store, std::string_view thread_key);
// Replaces the row of the same thread key unconditionally (the caller compares seq).
[[nodiscard]] Result<void> save_team_thread(const Store& store, std::int64_t team_id, const TeamThreadRow& row);
// The comment's seq, also for a deleted comment.
[[nodiscard]] Result<std::optional<std::int64_t>> team_comment_seq(const Store& store, std::string_view comment_id);
[[nodiscard]] Result<std::optional<std::int64_t>> team_comment_team(const Store& store, std::string_view comment_id);
// No text stores the deleted marker.
[[nodiscard]] Result<void> save_team_comment(const Store& store, std::int64_t team_id, std::string_view comment_id,
                                             std::string_view thread_key, std::int64_t author,
                                             const std::optional<std::string>& text, std::int64_t created_at,
                                             std::int64_t seq);
// Comments with text, by created_at then id.
[[nodiscard]] Result<std::vector<TeamComment>> team_comments_on(const Store& store, std::string_view thread_key);
// Thread key -> number of comments with text; keys without any are absent.
[[nodiscard]] Result<std::map<std::string, std::int64_t>> team_comment_counts(const Store& store);
// Live templates of one team (or all), by name ignoring A-Z case. A live row without a body
// fails (Db).
[[nodiscard]] Result<std::vector<TeamTemplate>> team_templates(const Store& store, std::optional<std::int64_t> team_id);
[[nodiscard]] Result<std::optional<std::int64_t>> team_template_seq(const Store& store, std::int64_t team_id,
                                                                    std::string_view template_id);
// No name and body store the deleted marker.
[[nodiscard]] Result<void> save_team_template(const Store& store, std::int64_t team_id, std::string_view template_id,
                                              const std::optional<std::string>& name,
                                              const std::optional<std::string>& body, std::int64_t version,
                                              std::int64_t seq);
[[nodiscard]] Result<void> save_draft_team_base(const Store& store, std::int64_t team_id, std::int64_t draft_id,
                                                std::string_view thread_key, std::int64_t sent_count);
[[nodiscard]] Result<std::optional<std::pair<std::string, std::int64_t>>> draft_team_base(const Store& store,
                                                                                          std::int64_t draft_id);
[[nodiscard]] Result<void> clear_draft_team_base(const Store& store, std::int64_t draft_id);
// The newest date of the thread's messages outside sent folders; 0 when there is none.
[[nodiscard]] Result<std::int64_t> thread_last_incoming(const Store& store, std::int64_t account_id,
                                                        std::string_view thread_id);
// Removes the team's rows from all six team tables in one transaction.
[[nodiscard]] Result<void> wipe_team(const Store& store, std::int64_t team_id);

}  // namespace velmio::store
