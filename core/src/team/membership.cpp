// Teams and membership.
#include "team/membership.h"

#include <algorithm>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "crypto/crypto.h"
#include "identity/account_server.h"
#include "services/args.h"
#include "services/services.h"
#include "team/inboxes.h"
#include "team/keys.h"
#include "team/server.h"
#include "team/team_vault.h"

namespace velmio::team {
namespace {

// The limit is inclusive and counted after trimming, in the units of text::char_count: 80 passes,
// 81 is refused.
constexpr std::size_t kMaxNameChars = 80;

Json none_status() { return Json{{"status", "none"}}; }

void sync_vault(const Services& s, const State& st) {
  // The person's other computers learn of the change on a later sync if not now.
  if (st.vault_sync) st.vault_sync(s);
}

// The "team_id" of a create or join reply: a JSON integer in the signed 64-bit range, read by the
// same rule as the team selector of a command's arguments.
std::optional<std::int64_t> reply_team_id(const Json& reply) { return asked_team(reply).team_id; }

// For a request the server accepted but whose reply lacks a field the caller can't go on without.
CoreError unexpected_reply() { return CoreError::network("unexpected reply"); }

// Returns a copy, so the value stays usable after the reply is gone. A reply that is no object and
// an object without the key both give null, so callers need only one check.
Json member_or_null(const Json& reply, const char* key) {
  if (!reply.is_object()) return nullptr;
  auto it = reply.find(key);
  return it == reply.end() ? Json(nullptr) : *it;
}

// A team request with the team header and no body.
Result<Json> team_request(const Services& s, std::string_view method, std::string_view path, std::int64_t team) {
  return identity::cloud_send_for_team<Json>(s, method, path, team, nullptr);
}

// The server is asked first and a refusal returns before team_gone, so a failed leave or delete
// keeps the rows and the key here. The team is resolved once and that id serves both the request
// and the local removal; resolving it again could name another team. The closing status asks for
// no team in particular, because the one acted on has just been removed.
Result<Json> leave_or_delete(const Services& s, const State& st, std::optional<std::int64_t> asked,
                             std::string_view method, std::string_view path) {
  auto team = pick_team(s, asked);
  if (!team) return fail(team.error());
  if (auto sent = team_request(s, method, path, *team); !sent) return fail(sent.error());
  if (auto gone = team_gone(s, st, *team); !gone) return fail(gone.error());
  return team_status(s, std::nullopt);
}

}  // namespace

Result<std::int64_t> pick_team(const Services& s, std::optional<std::int64_t> asked) {
  // An asked id is not checked against the store or the held keys; a team unknown here still
  // reaches the server or fails at the key lookup.
  if (asked) return *asked;
  auto first = first_team(s);
  if (!first) return fail(first.error());
  // Two layers: the outer one is a failed lookup, the inner one a lookup that found no team. Only
  // the second becomes no_team().
  if (!*first) return fail(no_team());
  return **first;
}

namespace {

// The status object of one stored team, given whether its key is held here.
Result<Json> status_of(const Services& s, const store::TeamInfo& info, bool key_held) {
  auto members = store::team_members(s.store, info.team_id);
  if (!members) return fail(members.error());
  Json list = Json::array();
  for (const store::TeamPerson& p : *members) list.push_back({{"user_id", p.user_id}, {"email", p.email}, {"role", p.role}});
  return Json{{"team_id", info.team_id}, {"status", key_held ? "ready" : "waiting_for_key"},
              {"name", info.name},       {"role", info.role},
              {"me", info.me},           {"members", std::move(list)}};
}

// The pointer goes into the caller's vector, so it is good only while that vector lives and is not
// changed. Null means the key is not held.
const TeamKey* held_key(const std::vector<TeamKey>& keys, std::int64_t team_id) {
  const auto it = std::find_if(keys.begin(), keys.end(), [team_id](const TeamKey& k) { return k.team_id == team_id; });
  return it == keys.end() ? nullptr : &*it;
}

}  // namespace

Result<Json> team_status(const Services& s, std::optional<std::int64_t> asked) {
  std::optional<std::int64_t> team = asked;
  if (!team) {
    auto first = first_team(s);
    if (!first) return fail(first.error());
    team = *first;
  }
  if (!team) return none_status();
  auto info = store::team_info(s.store, *team);
  if (!info) return fail(info.error());
  // first_team can name a team known only by its held key. Such a team has no row until a refresh
  // stores it, so it answers "none" here although the key is present.
  if (!*info) return none_status();
  auto key = team_key(s, *team);
  if (!key) return fail(key.error());
  return status_of(s, **info, key->has_value());
}

Result<Json> teams_status(const Services& s) {
  auto infos = store::team_infos(s.store);
  if (!infos) return fail(infos.error());
  // The key list is read once, before the loop, so every team in the answer is judged against the
  // same list.
  auto keys = team_keys(s.secrets, s.store);
  if (!keys) return fail(keys.error());
  std::sort(infos->begin(), infos->end(),
            [](const store::TeamInfo& a, const store::TeamInfo& b) { return a.team_id < b.team_id; });
  Json teams = Json::array();
  for (const store::TeamInfo& info : *infos) {
    auto one = status_of(s, info, held_key(*keys, info.team_id) != nullptr);
    if (!one) return fail(one.error());
    teams.push_back(std::move(*one));
  }
  return Json{{"teams", std::move(teams)}};
}

Result<void> refresh_teams(const Services& s, const State& st) {
  // The request comes before any local change, because the list it returns decides below which
  // teams are removed.
  auto reply = identity::cloud_send<TeamsReply>(s, "GET", "/teams", nullptr);
  if (!reply) return fail(reply.error());

  // Collects the ids of stored rows and of held keys. Rows {3, 5} and keys {5, 9} give 3, 5, 5, 9
  // after sorting and 3, 5, 9 after unique, which only drops neighbours and so needs the sort.
  // Without the keys, a key whose team was never stored would stay here after the server dropped
  // the team.
  std::vector<std::int64_t> known;
  auto infos = store::team_infos(s.store);
  if (!infos) return fail(infos.error());
  for (const store::TeamInfo& i : *infos) known.push_back(i.team_id);
  auto keys = team_keys(s.secrets, s.store);
  if (!keys) return fail(keys.error());
  for (const TeamKey& k : *keys) known.push_back(k.team_id);
  std::sort(known.begin(), known.end());
  known.erase(std::unique(known.begin(), known.end()), known.end());

  // Removal runs before saving. A reply that lists no teams removes every known team, one by one,
  // and each removal also starts a vault sync.
  for (std::int64_t id : known) {
    const bool listed = std::any_of(reply->teams.begin(), reply->teams.end(), [id](const ServerTeam& t) { return t.id == id; });
    if (listed) continue;
    if (auto gone = team_gone(s, st, id); !gone) return fail(gone.error());
  }

  // The keys read above hold for every listed team: a team gone only dropped its own.
  for (const ServerTeam& t : reply->teams) {
    const TeamKey* key = held_key(*keys, t.id);
    // A name that will not open (no key yet, or a sealed text that is damaged) is shown as no name.
    std::string name;
    if (key != nullptr) {
      // The opened bytes must also be valid UTF-8, since the name is later put into the status
      // JSON as text. Otherwise the name stays empty and the team is still saved.
      auto opened = crypto::vault_open(key->key.reveal(), t.name_sealed);
      if (opened && utf8::is_valid(*opened)) name = std::move(*opened);
    }
    std::vector<store::TeamPerson> members;
    members.reserve(t.members.size());
    for (const ServerMember& m : t.members) members.push_back({m.user_id, m.email, m.role});
    // Saved with or without a key: a row without a key is what team_status reports as
    // "waiting_for_key".
    if (auto saved = store::save_team_info(s.store, t.id, name, t.me, t.role, t.members_version, members); !saved)
      return fail(saved.error());
    // The team vault is sealed data, so it is applied only with the key at hand, and a version
    // below 1 means there is nothing to apply. A failure ends the loop; teams later in the list
    // wait for the next refresh.
    if (key != nullptr && t.vault_version >= 1) {
      if (auto applied = team_vault_apply(s, t.id); !applied) return fail(applied.error());
    }
  }
  return {};
}

Result<Json> team_refresh(const Services& s, const State& st) {
  if (auto refreshed = refresh_teams(s, st); !refreshed) return fail(refreshed.error());
  return team_status(s, std::nullopt);
}

// The order matters. note_team_left compares the clock with the held key's time, so the key must
// still be there: with a key dated 1000 and a clock at 990 it records 1000, while without the key
// it would record 990 and another computer's copy of the key would count as newer. The key goes
// last, so if clearing fails the team is still known by its key and the next refresh tries again.
// The sync follows once all three steps are done.
Result<void> team_gone(const Services& s, const State& st, std::int64_t team_id) {
  if (auto noted = note_team_left(s, team_id); !noted) return fail(noted.error());
  if (auto cleared = clear_team_here(s, team_id); !cleared) return fail(cleared.error());
  if (auto removed = remove_team_key(s, team_id); !removed) return fail(removed.error());
  sync_vault(s, st);
  return {};
}

// The result is a view into the caller's text and must not outlive it. Surrounding space does not
// count: "  Ops  " has 3 characters.
std::optional<std::string_view> team_name(std::string_view name) {
  const std::string_view trimmed = text::trim(name);
  if (trimmed.empty() || text::char_count(trimmed) > kMaxNameChars) return std::nullopt;
  return trimmed;
}

CoreError bad_team_name() { return CoreError::invalid("Give your team a short name."); }

CoreError wrong_invite() {
  return CoreError::cloud("wrong_invite", "That invite code isn't right, or it has already been used or run out.");
}

Result<Json> team_create(const Services& s, const State& st, std::string_view name) {
  auto trimmed = team_name(name);
  if (!trimmed) return fail(bad_team_name());
  std::string key = crypto::random_hex(32);
  // Wipes the key text on every return below, the early failures included. It is declared after
  // the key, so it runs while the string still exists.
  const WipeOnExit wipe(key);
  auto sealed = crypto::vault_seal(key, *trimmed);
  if (!sealed) return fail(sealed.error());
  const Json body{{"multi", true}, {"name_sealed", *sealed}};
  auto reply = identity::cloud_send<Json>(s, "POST", "/team", &body);
  if (!reply) return fail(reply.error());
  auto team = reply_team_id(*reply);
  if (!team) return fail(unexpected_reply());
  // The key is saved before the refresh, which needs it to open the team's name. If the refresh
  // then fails, the key stays and a later refresh stores the team.
  if (auto added = add_team_key(s, *team, key); !added) return fail(added.error());
  sync_vault(s, st);
  if (auto refreshed = refresh_teams(s, st); !refreshed) return fail(refreshed.error());
  // Asks for the new team by id: with team 3 already here and 9 just created, asking for none
  // would answer with team 3.
  return team_status(s, *team);
}

Result<Json> team_join(const Services& s, const State& st, std::string_view code) {
  // The code splits into a proof, which is sent, and a wrap key, which stays here and opens the
  // sealed key in the reply. A code that does not split is refused without a request.
  auto parts = crypto::recovery_parts(code);
  if (!parts) return fail(wrong_invite());
  const Json body{{"multi", true}, {"proof", parts->proof}};
  auto reply = identity::cloud_send<Json>(s, "POST", "/team/join", &body);
  if (!reply) return fail(reply.error());
  auto team = reply_team_id(*reply);
  const Json sealed = member_or_null(*reply, "sealed_key");
  // The string check must come before the get below, which throws on any other JSON type.
  if (!team || !sealed.is_string()) return fail(unexpected_reply());
  auto key = crypto::recovery_open(parts->wrap, sealed.get<std::string>());
  if (!key) return fail(wrong_invite());
  const WipeOnExit wipe(*key);
  // On rejoining a team, add_team_key dates the key after the recorded leaving time: left at 1000,
  // the key is dated 1001 or later, so the personal vault does not drop it as old.
  if (auto added = add_team_key(s, *team, *key); !added) return fail(added.error());
  sync_vault(s, st);
  if (auto refreshed = refresh_teams(s, st); !refreshed) return fail(refreshed.error());
  return team_status(s, *team);
}

Result<Json> team_invite(const Services& s, std::optional<std::int64_t> asked, std::string_view role) {
  auto team = pick_team(s, asked);
  if (!team) return fail(team.error());
  // Inviting needs the key itself, since the invite carries it sealed; a team still waiting for
  // its key fails here before any request.
  auto key = require_team_key(s, *team);
  if (!key) return fail(key.error());
  std::string code = crypto::new_recovery_key();
  const WipeOnExit wipe(code);
  auto parts = crypto::recovery_parts(code);
  if (!parts) return fail(parts.error());
  auto sealed = crypto::recovery_seal(parts->wrap, key->key.reveal());
  if (!sealed) return fail(sealed.error());
  // The server gets the hash now and the proof itself only when someone joins, so it can match the
  // two without being able to open sealed_key.
  const Json body{{"code_hash", crypto::proof_hash(parts->proof)}, {"role", role}, {"sealed_key", *sealed}};
  auto reply = identity::cloud_send_for_team<Json>(s, "POST", "/team/invites", *team, &body);
  if (!reply) return fail(reply.error());
  return Json{{"code", code}, {"expires_at", member_or_null(*reply, "expires_at")}, {"id", member_or_null(*reply, "id")}};
}

Result<Json> team_invites(const Services& s, std::optional<std::int64_t> asked) {
  auto team = pick_team(s, asked);
  if (!team) return fail(team.error());
  auto reply = team_request(s, "GET", "/team/invites", *team);
  if (!reply) return fail(reply.error());
  return member_or_null(*reply, "invites");
}

Result<Json> team_cancel_invite(const Services& s, std::optional<std::int64_t> asked, std::int64_t invite_id) {
  auto team = pick_team(s, asked);
  if (!team) return fail(team.error());
  return team_request(s, "DELETE", id_path("/team/invites/", invite_id), *team);
}

Result<Json> team_leave(const Services& s, const State& st, std::optional<std::int64_t> asked) {
  return leave_or_delete(s, st, asked, "POST", "/team/leave");
}

Result<Json> team_delete(const Services& s, const State& st, std::optional<std::int64_t> asked) {
  return leave_or_delete(s, st, asked, "DELETE", "/team");
}

// The member list is not edited locally; the refresh brings it from the server. If the server no
// longer lists the team for this person afterwards, the refresh removes it here and the status is
// "none".
Result<Json> team_remove_member(const Services& s, const State& st, std::optional<std::int64_t> asked,
                                std::int64_t user_id) {
  auto team = pick_team(s, asked);
  if (!team) return fail(team.error());
  if (auto sent = team_request(s, "DELETE", id_path("/team/members/", user_id), *team); !sent) return fail(sent.error());
  if (auto refreshed = refresh_teams(s, st); !refreshed) return fail(refreshed.error());
  return team_status(s, *team);
}

Result<Json> team_set_role(const Services& s, const State& st, std::optional<std::int64_t> asked, std::int64_t user_id,
                           std::string_view role) {
  auto team = pick_team(s, asked);
  if (!team) return fail(team.error());
  const Json body{{"role", role}};
  auto sent = identity::cloud_send_for_team<Json>(s, "PUT", id_path("/team/members/", user_id), *team, &body);
  if (!sent) return fail(sent.error());
  // The new role is read back from the server rather than assumed, so the status shows what the
  // server holds.
  if (auto refreshed = refresh_teams(s, st); !refreshed) return fail(refreshed.error());
  return team_status(s, *team);
}

bool lists(const TeamVault& vault, const Account& account) { return vault.inboxes.contains(account.sync_id); }

// The bound is inclusive: marked done at 500, a conversation is done for time 500 but not for 501,
// so later activity opens it again. No row means not done.
bool is_done(const std::optional<store::TeamThreadRow>& row, std::int64_t time) {
  return row && row->status == "done" && row->status_at >= time;
}

}  // namespace velmio::team
