// The team keys this computer holds, and the teams the person left.
//
// The key list is the secret "team-keys": a compact JSON array of TeamKey in list order, at most
// one key per team, deleted when the list becomes empty. It is never cached: every lookup reads
// the secret again (the secret store keeps its map in memory). A change of the list is a read
// followed by a write with no lock spanning both, as every other read-and-write of one secret.
//
// An older layout is still read: the secret "team-key" held one TeamKey and the setting
// "team_key_at" the time it came. The first read of the list converts it and deletes "team-key".
//
// A "team-keys" text that does not read counts as no keys, and the older secret is then not
// looked at. So that the next change does not write over every other team's key, the text is
// first copied to the secret "team-keys-unreadable", which the program keeps and never reads.
//
// The teams left are the setting "teams_left": a JSON object of team id (decimal text) to the Unix
// seconds of leaving. The person's other computers learn of both through the personal vault,
// which keeps the later of two keys of a team and drops a key not newer than the team's left
// time; hence a key added is dated after its team's left time, and a left time is never before
// the held key's.
//
// Team keys never reach a log line or an error text. Every function may run on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "team/records.h"

namespace velmio {
struct Services;
class SecretStore;
class Store;
}  // namespace velmio

namespace velmio::team {

inline constexpr std::string_view kKeysSecret = "team-keys";
inline constexpr std::string_view kOlderKeySecret = "team-key";
inline constexpr std::string_view kUnreadableKeysSecret = "team-keys-unreadable";
inline constexpr std::string_view kOlderKeyTime = "team_key_at";
inline constexpr std::string_view kTeamsLeft = "teams_left";
inline constexpr std::string_view kOlderTeamLeft = "team_left";

// CoreError::Cloud "no_team" "You're not in a team on this device.": no key for the team, or no
// team to act on.
CoreError no_team();

// The setting "team_key_at" as a signed decimal (an optional sign, then digits, in range); 0 when
// it is absent or any other text. A store failure is returned.
[[nodiscard]] Result<std::int64_t> older_key_time(const Store& store);

// The held keys in list order, converting the older single key on the first read (saved, then
// "team-key" deleted). A list that does not read is empty and nothing is written; an older key
// that does not read is no key and stays. Secret-store and store failures are returned.
[[nodiscard]] Result<std::vector<TeamKey>> team_keys(SecretStore& secrets, const Store& store);
// Saves the list as "team-keys"; an empty list deletes the secret. A stored text that does not
// read is first copied aside (once; see above). JSON that cannot be written is CoreError::Secret
// "Could not save the team key."; secret-store failures are returned.
[[nodiscard]] Result<void> set_team_keys(SecretStore& secrets, const std::vector<TeamKey>& keys);
// Puts the team's key at the end of the list in place of any other key of the team, dated now,
// but at least one second after the team's time in "teams_left" (which stays).
[[nodiscard]] Result<void> add_team_key(const Services& s, std::int64_t team_id, std::string_view key_text);
// Drops every key of the team and saves the rest.
[[nodiscard]] Result<void> remove_team_key(const Services& s, std::int64_t team_id);
// The team's first key in the list, or none.
[[nodiscard]] Result<std::optional<TeamKey>> team_key(const Services& s, std::int64_t team_id);
// As team_key; no key is no_team().
[[nodiscard]] Result<TeamKey> require_team_key(const Services& s, std::int64_t team_id);

// The team a command acts on when none is named: the lowest team stored here, else the lowest
// team among the held keys, else none.
[[nodiscard]] Result<std::optional<std::int64_t>> first_team(const Services& s);

// The key of the team that shares the inbox: a personal inbox is no_team(); an inbox whose team
// is not known yet (team id 0) belongs to first_team(); no key for the team is no_team().
[[nodiscard]] Result<TeamKey> shared_key(const Services& s, const Account& account);
// The server's name of one conversation of a shared inbox: the same on every member's computer
// for the same inbox address in any letter case and the same thread id (exactly as stored).
std::string thread_key_for(const TeamKey& key, const Account& account, std::string_view thread_id);

// Team id -> Unix seconds of leaving.
using TeamsLeft = std::map<std::int64_t, std::int64_t>;
// The teams left. Absent or unreadable: none. When "teams_left" is absent, an older "team_left"
// naming one non-zero team gives {that team: older_key_time}; the older setting is never
// rewritten. Store failures are returned.
[[nodiscard]] Result<TeamsLeft> teams_left(const Store& store);
// Writes the map compactly under "teams_left"; JSON that cannot be written is CoreError::Invalid
// "Could not save the team list.".
[[nodiscard]] Result<void> set_teams_left(const Store& store, const TeamsLeft& left);
// Records the team as left now, or at its held key's time when that is later.
[[nodiscard]] Result<void> note_team_left(const Services& s, std::int64_t team_id);

}  // namespace velmio::team
