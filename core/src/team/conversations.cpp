// Shared conversations (team/conversations.h), and the team state of thread lists, the team
// views and the team base of a reply draft (team/team.h).
#include "team/conversations.h"

#include <algorithm>
#include <map>
#include <utility>

#include "identity/account_server.h"
#include "services/services.h"
#include "services/team_presence.h"
#include "store/accounts.h"
#include "store/team.h"
#include "team/feed.h"
#include "team/inboxes.h"
#include "team/keys.h"
#include "team/server.h"
#include "team/team.h"

namespace velmio::team {

namespace {

constexpr std::string_view kFormerTeammate = "A former teammate";

std::string thread_path(std::string_view thread_key, std::string_view action) {
  std::string path = "/team/threads/" + path_segment(thread_key);
  path += '/';
  path += action;
  return path;
}

// The person's own lists show a change as soon as the server has it; a failed fetch leaves that
// to the next poll and never turns the request's answer into an error.
void fetch_once(const Services& s, const State& st, const TeamKey& key) { (void)team_poll_one(s, st, key, false); }

bool refused_with(const CoreError& e, std::string_view code) {
  return e.kind() == CoreError::Kind::Cloud && e.code() == code;
}

Json optional_id(std::optional<std::int64_t> id) { return id ? Json(*id) : Json(nullptr); }

// A member's address from the team's map, or the former-teammate text for one no longer stored.
std::string member_or_former(const std::map<std::int64_t, std::string>& members, std::int64_t user_id) {
  auto it = members.find(user_id);
  if (it == members.end() || it->second.empty()) return std::string(kFormerTeammate);
  return it->second;
}

// The team a shared inbox belongs to, with the first team looked up once per list.
struct FirstTeam {
  const Services& s;
  bool looked = false;
  std::optional<std::int64_t> team;
  Result<std::optional<std::int64_t>> of(const Account& account) {
    if (account.prefs.team_id != 0) return std::optional<std::int64_t>(account.prefs.team_id);
    if (!looked) {
      auto first = first_team(s);
      if (!first) return fail(first.error());
      team = *first;
      looked = true;
    }
    return team;
  }
};

// What add_team_info needs of one team, read once per list.
struct ListTeam {
  TeamKey key;
  store::TeamInfo info;
  std::map<std::int64_t, std::string> members;
};

}  // namespace

Presence presence_on(const Services& s, std::int64_t team_id, std::string_view thread_key, std::int64_t me) {
  // The copy is made under the table's lock; the lookups below run after it is released.
  const std::vector<PresenceRow> rows = s.team_presence.rows(team_id);
  Presence out;
  for (const PresenceRow& row : rows) {
    if (row.thread_key != thread_key || row.user_id == me) continue;
    auto email = store::team_member_email(s.store, team_id, row.user_id);
    if (!email || !*email || (*email)->empty()) continue;
    (row.kind == "replying" ? out.replying : out.viewing).push_back(std::move(**email));
  }
  // A teammate writing a reply is also looking at the conversation (two computers, or notes
  // of both kinds): they are shown once, as replying.
  std::erase_if(out.viewing, [&](const std::string& e) {
    return std::find(out.replying.begin(), out.replying.end(), e) != out.replying.end();
  });
  return out;
}

Result<Json> team_assign(const Services& s, const State& st, std::int64_t account_id, std::string_view thread_id,
                         std::optional<std::int64_t> expected, std::optional<std::int64_t> assignee) {
  auto account = shared_account(s.store, account_id);
  if (!account) return fail(account.error());
  auto key = shared_key(s, *account);
  if (!key) return fail(key.error());
  const std::string thread_key = thread_key_for(*key, *account, thread_id);
  const Json body{{"assignee", optional_id(assignee)}, {"expected", optional_id(expected)}};
  auto reply = identity::cloud_send_for_team<Json>(s, "POST", thread_path(thread_key, "assign"), key->team_id, &body);
  fetch_once(s, st, *key);
  if (reply || !refused_with(reply.error(), "team_stale")) return reply;
  // The fetch above made the row current: name who took it meanwhile.
  auto row = store::team_thread(s.store, thread_key);
  if (!row) return fail(row.error());
  if (*row && (*row)->assignee) {
    return fail(CoreError::cloud("team_stale", who(s, key->team_id, *(*row)->assignee) + " already has this one."));
  }
  return fail(CoreError::cloud("team_stale", "Someone just changed this. Check it and try again."));
}

Result<Json> team_set_status(const Services& s, const State& st, std::int64_t account_id, std::string_view thread_id,
                             std::string_view status) {
  auto account = shared_account(s.store, account_id);
  if (!account) return fail(account.error());
  auto key = shared_key(s, *account);
  if (!key) return fail(key.error());
  const std::string thread_key = thread_key_for(*key, *account, thread_id);
  auto row = store::team_thread(s.store, thread_key);
  if (!row) return fail(row.error());
  auto through = store::thread_last_incoming(s.store, account->id, thread_id);
  if (!through) return fail(through.error());
  // The status seen here and the newest email it covers: the server refuses to close over mail
  // this computer never showed.
  const Json body{{"expected", *row ? (*row)->status : std::string("open")}, {"status", status}, {"through", *through}};
  auto reply = identity::cloud_send_for_team<Json>(s, "POST", thread_path(thread_key, "status"), key->team_id, &body);
  fetch_once(s, st, *key);
  return reply;
}

Json team_presence(const Services& s, std::int64_t account_id, std::string_view thread_id, std::string_view kind) {
  auto account = shared_account(s.store, account_id);
  if (!account) return Json{{"ok", false}};
  auto key = shared_key(s, *account);
  if (!key) return Json{{"ok", false}};
  // Teammates' computers count every kind but "replying" as viewing, so the kind goes as given.
  const Json body{{"kind", kind}};
  (void)identity::cloud_send_for_team<Json>(s, "POST", thread_path(thread_key_for(*key, *account, thread_id), "presence"),
                                            key->team_id, &body);
  return Json{{"ok", true}};
}

Result<Json> team_thread_view(const Services& s, std::int64_t account_id, std::string_view thread_id) {
  auto account = store::account(s.store, account_id);
  if (!account) return fail(account.error());
  auto team = account_team(s, *account);
  if (!team) return fail(team.error());
  if (!*team) return Json(nullptr);
  auto key = require_team_key(s, **team);
  if (!key) return fail(key.error());
  auto info = store::team_info(s.store, **team);
  if (!info) return fail(info.error());
  if (!*info) return Json(nullptr);
  const std::int64_t me = (*info)->me;

  const std::string thread_key = thread_key_for(*key, *account, thread_id);
  auto row = store::team_thread(s.store, thread_key);
  if (!row) return fail(row.error());
  auto last_incoming = store::thread_last_incoming(s.store, account->id, thread_id);
  if (!last_incoming) return fail(last_incoming.error());
  auto emails = store::team_member_emails(s.store, **team);
  if (!emails) return fail(emails.error());
  auto stored_comments = store::team_comments_on(s.store, thread_key);
  if (!stored_comments) return fail(stored_comments.error());
  auto members = store::team_members(s.store, **team);
  if (!members) return fail(members.error());
  Presence presence = presence_on(s, **team, thread_key, me);

  Json last_sent_by = nullptr;
  Json sending_by = nullptr;
  if (*row) {
    const store::TeamThreadRow& r = **row;
    if (r.last_sent_by) last_sent_by = member_or_former(*emails, *r.last_sent_by);
    // A claim only counts while it lasts, and the person's own sending is never shown as a
    // teammate's.
    if (r.sending_by && *r.sending_by != me && r.sending_until > s.unix_now())
      sending_by = member_or_former(*emails, *r.sending_by);
  }
  Json comments = Json::array();
  for (const store::TeamComment& c : *stored_comments) {
    comments.push_back({{"id", c.id},
                        {"author", member_or_former(*emails, c.author)},
                        {"mine", c.author == me},
                        {"text", c.text},
                        {"created_at", c.created_at}});
  }
  Json people = Json::array();
  for (const store::TeamPerson& p : *members) people.push_back({{"user_id", p.user_id}, {"email", p.email}, {"role", p.role}});

  return Json{{"team_id", **team},
              {"team_name", (*info)->name},
              {"assignee", *row ? optional_id((*row)->assignee) : Json(nullptr)},
              {"status", *row ? (*row)->status : std::string("open")},
              {"done", is_done(*row, *last_incoming)},
              {"sent_count", *row ? (*row)->sent_count : 0},
              {"last_sent_by", std::move(last_sent_by)},
              {"sending_by", std::move(sending_by)},
              {"comments", std::move(comments)},
              {"viewing", std::move(presence.viewing)},
              {"replying", std::move(presence.replying)},
              {"me", me},
              {"can_manage", (*info)->role != "member"},
              {"members", std::move(people)}};
}

// ---------------------------------------------------------------- lists, views, drafts, sending

Result<void> add_team_info(const Services& s, std::vector<ThreadSummary>& rows) {
  auto keys = team_keys(s.secrets, s.store);
  if (!keys) return fail(keys.error());
  if (keys->empty() || rows.empty()) return {};
  auto infos = store::team_infos(s.store);
  if (!infos) return fail(infos.error());
  auto accounts = store::list_accounts(s.store);
  if (!accounts) return fail(accounts.error());

  // Shared inbox -> its team, for inboxes whose team has a held key and is stored here.
  std::map<std::int64_t, ListTeam> teams;
  for (const TeamKey& k : *keys) {
    auto info = std::find_if(infos->begin(), infos->end(), [&](const store::TeamInfo& i) { return i.team_id == k.team_id; });
    if (info == infos->end() || teams.contains(k.team_id)) continue;
    teams.emplace(k.team_id, ListTeam{k, *info, {}});
  }
  FirstTeam first{s, false, std::nullopt};
  std::map<std::int64_t, std::pair<const Account*, ListTeam*>> inboxes;
  for (const Account& a : *accounts) {
    if (!a.prefs.team_shared) continue;
    auto team = first.of(a);
    if (!team) return fail(team.error());
    if (!*team) continue;
    auto it = teams.find(**team);
    if (it != teams.end()) inboxes.emplace(a.id, std::pair{&a, &it->second});
  }
  if (inboxes.empty()) return {};
  for (auto& [team_id, t] : teams) {
    auto members = store::team_member_emails(s.store, team_id);
    if (!members) return fail(members.error());
    t.members = std::move(*members);
  }
  auto counts = store::team_comment_counts(s.store);
  if (!counts) return fail(counts.error());

  for (ThreadSummary& summary : rows) {
    auto inbox = inboxes.find(summary.account_id);
    if (inbox == inboxes.end()) continue;
    const Account& account = *inbox->second.first;
    const ListTeam& t = *inbox->second.second;
    const std::string thread_key = thread_key_for(t.key, account, summary.thread_id);
    auto row = store::team_thread(s.store, thread_key);
    if (!row) return fail(row.error());
    auto last_incoming = store::thread_last_incoming(s.store, account.id, summary.thread_id);
    if (!last_incoming) return fail(last_incoming.error());
    Presence presence = presence_on(s, t.info.team_id, thread_key, t.info.me);
    ThreadTeam team;
    if (*row) team.assignee = (*row)->assignee;
    if (team.assignee) {
      if (auto m = t.members.find(*team.assignee); m != t.members.end()) team.assignee_email = m->second;
    }
    team.mine = team.assignee && *team.assignee == t.info.me;
    team.done = is_done(*row, *last_incoming);
    if (auto c = counts->find(thread_key); c != counts->end()) team.comments = c->second;
    team.viewing = std::move(presence.viewing);
    team.replying = std::move(presence.replying);
    summary.team = std::move(team);
  }
  return {};
}

void keep_team_view(std::vector<ThreadSummary>& rows, std::string_view view) {
  const auto kept = [view](const ThreadSummary& row) {
    if (!row.team) return view == "team_open";
    const ThreadTeam& t = *row.team;
    if (view == "team_mine") return t.mine && !t.done;
    if (view == "team_done") return t.done;
    if (view == "team_unassigned") return !t.assignee && !t.done;
    return !t.done;
  };
  std::erase_if(rows, [&](const ThreadSummary& row) { return !kept(row); });
}

Result<void> note_team_draft(const Services& s, std::int64_t draft_id, const Account& account,
                             std::string_view thread_id) {
  auto key = shared_key(s, account);
  if (!key) {
    // Without the team's key the draft goes on as in any inbox.
    if (refused_with(key.error(), "no_team")) return {};
    return fail(key.error());
  }
  const std::string thread_key = thread_key_for(*key, account, thread_id);
  auto row = store::team_thread(s.store, thread_key);
  if (!row) return fail(row.error());
  return store::save_draft_team_base(s.store, key->team_id, draft_id, thread_key, *row ? (*row)->sent_count : 0);
}

void team_after_send(const Services& s, std::int64_t team_id, std::string_view thread_key, bool sent) {
  const Json body{{"sent", sent}};
  (void)identity::cloud_send_for_team<Json>(s, "POST", thread_path(thread_key, "sent"), team_id, &body);
  (void)fetch_team_changes(s, team_id);
}

}  // namespace velmio::team
