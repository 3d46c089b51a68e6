/*
 * Keeps two records for this computer: the team keys it holds, in the secret store, and the times
 * at which it left teams, in the settings. Reading either one falls back to an older single-team
 * form when the newer entry is absent. Both are written whole, so a change to one team reads
 * everything, edits it and writes it all back. The two are tied by their times: a key is added
 * later than the recorded leaving of its team, and a leaving is recorded no earlier than the held
 * key. Inboxes and conversations then find their key by team id.
 */
#include "team/keys.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <string>

#include "base/decimal.h"
#include "crypto/crypto.h"
#include "secrets/secrets.h"
#include "services/services.h"
#include "store/settings.h"
#include "store/team.h"
#include "team/times_internal.h"

namespace velmio::team {
namespace {

// A clock set before 1970 gives 0 rather than a negative time.
std::int64_t now_or_zero(const Services& s) { return std::max<std::int64_t>(s.unix_now(), 0); }

// The text under "team-keys" read as the list; none when the text does not read.
std::optional<std::vector<TeamKey>> read_list(std::string_view text) { return read_text<std::vector<TeamKey>>(text); }

// The older single key, converted: its own time is replaced by "team_key_at". The list is saved
// before the older secret goes, so a failure in between leaves the key in both places, never in
// neither.
Result<std::vector<TeamKey>> convert_older(SecretStore& secrets, const Store& store, std::string_view text) {
  auto older = read_text<TeamKey>(text);
  // A text that does not read counts as no key, and the older secret stays where it is.
  if (!older) return std::vector<TeamKey>{};
  auto at = older_key_time(store);
  if (!at) return fail(at.error());
  std::vector<TeamKey> list{TeamKey{older->team_id, std::move(older->key), *at}};
  if (auto saved = set_team_keys(secrets, list); !saved) return fail(saved.error());
  if (auto gone = secrets.remove(kOlderKeySecret); !gone) return fail(gone.error());
  return list;
}

// Before "team-keys" is written over or deleted: a stored text that does not read keeps a copy
// under "team-keys-unreadable", so the keys it may still hold are not lost with it. An earlier
// copy is never replaced: it was set aside first and may hold more.
Result<void> keep_unreadable_aside(SecretStore& secrets) {
  auto stored = secrets.get(kKeysSecret);
  if (!stored) return fail(stored.error());
  // An empty list that reads is still a readable list, so nothing is set aside for it.
  if (!*stored || read_list(**stored)) return {};
  const WipeOnExit wipe(**stored);
  auto kept = secrets.set_if_absent(kUnreadableKeysSecret, **stored);
  // A failed copy also stops set_team_keys, so the unreadable text is not overwritten without one.
  if (!kept) return fail(kept.error());
  std::fprintf(stderr, "team keys: the stored key list could not be read; %s\n",
               *kept ? "its text is kept as team-keys-unreadable"
                     : "an earlier unreadable list is already kept as team-keys-unreadable");
  return {};
}

}  // namespace

// One error for three cases: an inbox that is not shared, no team known here, and a team whose key
// is not held.
CoreError no_team() { return CoreError::cloud("no_team", "You're not in a team on this device."); }

// An absent or unreadable time is 0. It dates both the converted key and the older record of a
// left team.
Result<std::int64_t> older_key_time(const Store& store) {
  auto text = store::setting(store, kOlderKeyTime);
  if (!text) return fail(text.error());
  if (!*text) return std::int64_t{0};
  return decimal::parse_signed(**text, decimal::Plus::Allowed).value_or(0);
}

// Reading can write: the first read that finds only the older key converts it. A stored list wins
// even when it does not read; the result is then empty and the older key is not looked at.
Result<std::vector<TeamKey>> team_keys(SecretStore& secrets, const Store& store) {
  auto stored = secrets.get(kKeysSecret);
  if (!stored) return fail(stored.error());
  if (*stored) {
    const WipeOnExit wipe(**stored);
    return read_list(**stored).value_or(std::vector<TeamKey>{});
  }
  auto older = secrets.get(kOlderKeySecret);
  if (!older) return fail(older.error());
  if (!*older) return std::vector<TeamKey>{};
  const WipeOnExit wipe(**older);
  return convert_older(secrets, store, **older);
}

Result<void> set_team_keys(SecretStore& secrets, const std::vector<TeamKey>& keys) {
  if (auto kept = keep_unreadable_aside(secrets); !kept) return kept;
  // Holding no key is stored as no secret at all, not as an empty list.
  if (keys.empty()) return secrets.remove(kKeysSecret);
  auto text = record_text(keys);
  if (!text) return fail(CoreError::secret("Could not save the team key."));
  const WipeOnExit wipe(*text);
  return secrets.set(kKeysSecret, *text);
}

Result<void> add_team_key(const Services& s, std::int64_t team_id, std::string_view key_text) {
  auto left = teams_left(s.store);
  if (!left) return fail(left.error());
  // The new key's time must be above the time this team was left. Left at 1000 with the clock at
  // 900, the key gets 1001; with the clock at 2000 it gets 2000. A team never left gets at least
  // 1. The largest value is kept as it is, since adding 1 would overflow.
  std::int64_t floor = 1;
  if (auto it = left->find(team_id); it != left->end())
    floor = it->second == std::numeric_limits<std::int64_t>::max() ? it->second : it->second + 1;
  auto keys = team_keys(s.secrets, s.store);
  if (!keys) return fail(keys.error());
  // A team has one key, so the new one replaces the old and goes to the end of the list, which is
  // also the order team_poll follows.
  std::erase_if(*keys, [&](const TeamKey& k) { return k.team_id == team_id; });
  keys->push_back(TeamKey{team_id, SecretText(std::string(key_text)), std::max(now_or_zero(s), floor)});
  return set_team_keys(s.secrets, *keys);
}

// Records no leaving; note_team_left does that and reads the key's time, so it has to run while
// the key is still held.
Result<void> remove_team_key(const Services& s, std::int64_t team_id) {
  auto keys = team_keys(s.secrets, s.store);
  if (!keys) return fail(keys.error());
  std::erase_if(*keys, [&](const TeamKey& k) { return k.team_id == team_id; });
  return set_team_keys(s.secrets, *keys);
}

Result<std::optional<TeamKey>> team_key(const Services& s, std::int64_t team_id) {
  auto keys = team_keys(s.secrets, s.store);
  if (!keys) return fail(keys.error());
  for (TeamKey& k : *keys)
    if (k.team_id == team_id) return std::optional<TeamKey>(std::move(k));
  return std::optional<TeamKey>();
}

Result<TeamKey> require_team_key(const Services& s, std::int64_t team_id) {
  auto key = team_key(s, team_id);
  if (!key) return fail(key.error());
  if (!*key) return fail(no_team());
  return std::move(**key);
}

// The lowest id among the stored teams; held keys count only when no team is stored. With teams 7
// and 9 stored and a key held for 3, the answer is 7.
Result<std::optional<std::int64_t>> first_team(const Services& s) {
  auto stored = store::team_infos(s.store);
  if (!stored) return fail(stored.error());
  if (!stored->empty()) {
    const auto lowest = std::min_element(stored->begin(), stored->end(),
                                         [](const auto& a, const auto& b) { return a.team_id < b.team_id; });
    return std::optional<std::int64_t>(lowest->team_id);
  }
  auto keys = team_keys(s.secrets, s.store);
  if (!keys) return fail(keys.error());
  if (keys->empty()) return std::optional<std::int64_t>();
  const auto lowest = std::min_element(keys->begin(), keys->end(),
                                       [](const TeamKey& a, const TeamKey& b) { return a.team_id < b.team_id; });
  return std::optional<std::int64_t>(lowest->team_id);
}

Result<TeamKey> shared_key(const Services& s, const Account& account) {
  if (!account.prefs.team_shared) return fail(no_team());
  std::int64_t team_id = account.prefs.team_id;
  // An inbox with team id 0 belongs to the first team. That team may be stored without its key,
  // and the call below then fails with no_team.
  if (team_id == 0) {
    auto first = first_team(s);
    if (!first) return fail(first.error());
    if (!*first) return fail(no_team());
    team_id = **first;
  }
  return require_team_key(s, team_id);
}

// The inbox's address goes in, not its local account id, so a changed address gives other thread
// keys.
std::string thread_key_for(const TeamKey& key, const Account& account, std::string_view thread_id) {
  return crypto::team_thread_key(key.key.reveal(), account.email, thread_id);
}

Result<TeamsLeft> teams_left(const Store& store) {
  auto text = store::setting(store, kTeamsLeft);
  if (!text) return fail(text.error());
  // A stored map that does not read counts as empty, without trying the older setting.
  if (*text) return read_times<std::int64_t>(**text).value_or(TeamsLeft{});
  auto older = store::setting(store, kOlderTeamLeft);
  if (!older) return fail(older.error());
  if (!*older) return TeamsLeft{};
  const auto team = decimal::parse_signed(**older, decimal::Plus::Allowed);
  // In the older setting 0 means no team. A 5 there with an older key time of 1700 reads as team 5
  // left at 1700; it is not saved in the new form until set_teams_left runs.
  if (!team || *team == 0) return TeamsLeft{};
  auto at = older_key_time(store);
  if (!at) return fail(at.error());
  return TeamsLeft{{*team, *at}};
}

// Replaces the whole map, so callers start from teams_left to keep the other teams.
Result<void> set_teams_left(const Store& store, const TeamsLeft& left) {
  auto text = times_text(left);
  if (!text) return fail(CoreError::invalid("Could not save the team list."));
  return store::set_setting(store, kTeamsLeft, *text);
}

// The time is the later of now and the held key's own time, so a clock set back cannot place the
// leaving before the key. A key from 1001 with the clock at 900 is left at 1001, and adding it
// again gives at least 1002.
Result<void> note_team_left(const Services& s, std::int64_t team_id) {
  auto key = team_key(s, team_id);
  if (!key) return fail(key.error());
  auto left = teams_left(s.store);
  if (!left) return fail(left.error());
  (*left)[team_id] = std::max(now_or_zero(s), *key ? (*key)->at : 0);
  return set_teams_left(s.store, *left);
}

}  // namespace velmio::team
