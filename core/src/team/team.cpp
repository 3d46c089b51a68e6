// Team shared inboxes: the team calls of sending.
#include "team/team.h"

#include "identity/account_server.h"
#include "services/services.h"
#include "store/team.h"
#include "team/feed.h"
#include "team/keys.h"

namespace velmio::team {

// The body goes by address because the shared request function takes a null pointer for a request
// without one, as the vault's GET does.
Result<Json> cloud_send_for_team(const Services& s, std::string_view method, std::string_view path, const Json& body,
                                 std::int64_t team_id) {
  return identity::cloud_send_for_team<Json>(s, method, path, team_id, &body);
}

Result<void> fetch_team_changes(const Services& s, std::int64_t team_id) {
  auto key = team_key(s, team_id);
  if (!key) return fail(key.error());
  // Two layers: a failed key lookup was returned above as an error, while a lookup that finds no
  // key ends here as success, before the key is dereferenced.
  if (!*key) return {};
  auto fetched = team_poll_one(s, State{}, **key, false);
  if (!fetched) return fail(fetched.error());
  return {};
}

std::string who(const Services& s, std::int64_t team_id, std::int64_t user_id) {
  auto email = store::team_member_email(s.store, team_id, user_id);
  // A failed lookup, an unknown member and an empty address all fall through to the generic name,
  // so callers never see a store error.
  if (email && *email && !(*email)->empty()) return **email;
  return "A teammate";
}

TeamCalls team_calls(const Services& s) {
  // Each call keeps its own copy of the record (references only), so the calls stay valid however
  // long the record they were made from lives.
  return TeamCalls{
      .shared_key = [s](const Account& a) { return shared_key(s, a); },
      .thread_key_for = [](const TeamKey& k, const Account& a, std::string_view t) {
        return Result<std::string>(thread_key_for(k, a, t));
      },
      .cloud_send_for_team = [s](std::string_view m, std::string_view p, const Json& b,
                                 std::int64_t t) { return cloud_send_for_team(s, m, p, b, t); },
      .team_poll_one = [s](std::int64_t t) { return fetch_team_changes(s, t); },
      .who = [s](std::int64_t t, std::int64_t u) { return who(s, t, u); },
      .team_after_send = [s](std::int64_t t, std::string_view k, bool sent) { team_after_send(s, t, k, sent); },
  };
}

Result<std::optional<std::int64_t>> account_team(const Services& s, const Account& account) {
  // The flag is tested before the id, so a personal inbox with team_id 7 still has no team.
  if (!account.prefs.team_shared) return std::optional<std::int64_t>();
  // An id of 0 means shared with a team not yet known: 7 is returned as it is, 0 goes on to
  // first_team.
  if (account.prefs.team_id != 0) return std::optional<std::int64_t>(account.prefs.team_id);
  return first_team(s);
}

}  // namespace velmio::team
