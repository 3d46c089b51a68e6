// A team's change feed (team/feed.h).
#include "team/feed.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/cloud.h"
#include "identity/account_server.h"
#include "services/alerts.h"
#include "services/services.h"
#include "services/team_presence.h"
#include "store/team.h"
#include "team/keys.h"
#include "team/team_vault.h"

namespace velmio::team {

bool own_id(std::string_view id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

namespace {

constexpr std::string_view kTeammate = "A teammate";

// A member's address for an alert; "A teammate" for someone no longer (or not yet) stored.
Result<std::string> member_name(const Services& s, std::int64_t team_id, std::int64_t user_id) {
  auto email = store::team_member_email(s.store, team_id, user_id);
  if (!email) return fail(email.error());
  if (!*email || (*email)->empty()) return std::string(kTeammate);
  return std::move(**email);
}

// A sealed body, or none when there is none or it does not open under the key: a teammate's
// broken or foreign note is shown as deleted rather than stopping the feed.
template <class T>
std::optional<T> opened(const TeamKey& key, const std::optional<std::string>& blob) {
  if (!blob) return std::nullopt;
  auto record = open_record<T>(key.key.reveal(), *blob);
  if (!record) return std::nullopt;
  return std::move(*record);
}

using Alerts = std::vector<std::pair<std::string, std::string>>;

Result<bool> apply_threads(const Services& s, std::int64_t team, std::int64_t me, bool first,
                           const std::vector<ChangedThread>& threads, Alerts& alerts) {
  bool changed = false;
  for (const ChangedThread& t : threads) {
    auto stored = store::team_thread(s.store, t.thread_key);
    if (!stored) return fail(stored.error());
    if (*stored && (*stored)->seq >= t.seq) continue;
    const store::TeamThreadRow row{t.thread_key, t.assignee,     t.status, t.status_at, t.sent_count, t.last_sent_by,
                                   t.last_sent_at, t.sending_by, t.seq,    t.sending_until};
    if (auto saved = store::save_team_thread(s.store, team, row); !saved) return fail(saved.error());
    changed = true;
    const bool was_mine = *stored && (*stored)->assignee == me;
    if (first || t.assignee != me || was_mine || t.assigned_by == me) continue;
    std::string text = "A conversation";
    if (t.assigned_by) {
      auto who = member_name(s, team, *t.assigned_by);
      if (!who) return fail(who.error());
      text = *who + " gave you a conversation";
    }
    alerts.emplace_back("Assigned to you", std::move(text));
  }
  return changed;
}

Result<bool> apply_comments(const Services& s, const TeamKey& key, std::int64_t me, bool first,
                            const std::vector<ChangedComment>& comments, Alerts& alerts) {
  bool changed = false;
  for (const ChangedComment& c : comments) {
    if (!own_id(c.id)) continue;
    auto stored = store::team_comment_seq(s.store, c.id);
    if (!stored) return fail(stored.error());
    if (*stored && **stored >= c.seq) continue;
    const auto body = opened<CommentBody>(key, c.blob);
    const auto text = body ? std::optional<std::string>(body->text) : std::nullopt;
    if (auto saved = store::save_team_comment(s.store, key.team_id, c.id, c.thread_key, c.author, text, c.created_at, c.seq);
        !saved)
      return fail(saved.error());
    changed = true;
    // Only a note new here: one delivered again with a higher seq (edited, re-sent) already told.
    if (first || !body || stored->has_value() || c.author == me) continue;
    if (std::find(body->mentions.begin(), body->mentions.end(), me) == body->mentions.end()) continue;
    auto who = member_name(s, key.team_id, c.author);
    if (!who) return fail(who.error());
    alerts.emplace_back(*who + " mentioned you", body->text);
  }
  return changed;
}

Result<bool> apply_templates(const Services& s, const TeamKey& key, const std::vector<ChangedTemplate>& templates) {
  bool changed = false;
  for (const ChangedTemplate& m : templates) {
    if (!own_id(m.id)) continue;
    auto stored = store::team_template_seq(s.store, key.team_id, m.id);
    if (!stored) return fail(stored.error());
    if (*stored && **stored >= m.seq) continue;
    const auto body = opened<TemplateBody>(key, m.blob);
    const auto name = body ? std::optional<std::string>(body->name) : std::nullopt;
    const auto text = body ? std::optional<std::string>(body->body) : std::nullopt;
    if (auto saved = store::save_team_template(s.store, key.team_id, m.id, name, text, m.version, m.seq); !saved)
      return fail(saved.error());
    changed = true;
  }
  return changed;
}

std::string changes_path(std::int64_t after, std::int64_t revision, bool wait) {
  return "/team/changes?after=" + std::to_string(after) + "&revision=" + std::to_string(revision) +
         "&wait=" + (wait ? "true" : "false");
}

// One team's poll between its pages.
struct Poll {
  const TeamKey* key = nullptr;
  std::int64_t me = 0;
  bool first = false;
  bool wait = false;
  bool changed = false;
  int pages = 0;
};

// The poll of a stored team; none for a team not stored here.
Result<std::optional<Poll>> begin(const Services& s, const TeamKey& key, bool wait) {
  auto info = store::team_info(s.store, key.team_id);
  if (!info) return fail(info.error());
  if (!*info) return std::optional<Poll>();
  auto seq = store::team_seq(s.store, key.team_id);
  if (!seq) return fail(seq.error());
  return std::optional<Poll>(Poll{&key, (*info)->me, *seq == 0, wait});
}

// The next page's request, after what is stored now.
Result<std::string> next_path(const Services& s, const Poll& p) {
  auto seq = store::team_seq(s.store, p.key->team_id);
  if (!seq) return fail(seq.error());
  return changes_path(*seq, s.team_presence.revision(p.key->team_id), p.wait);
}

// What one page's answer leads to: the poll's answer, or none to fetch the next page.
Result<std::optional<bool>> take(const Services& s, const State& st, Poll& p, Result<Changes> page) {
  const std::int64_t team = p.key->team_id;
  if (!page) {
    const CoreError& e = page.error();
    if (e.kind() != CoreError::Kind::Cloud || e.code() != "not_in_team") return fail(e);
    // The person was taken out of the team (or it was deleted) while this computer was away.
    if (auto gone = team_gone(s, st, team); !gone) return fail(gone.error());
    return std::optional<bool>(true);
  }
  if (page->team_id != team) {
    // The server answers for another team than the key's: what this computer knows is stale.
    if (auto refreshed = refresh_teams(s, st); !refreshed) return fail(refreshed.error());
    return std::optional<bool>(true);
  }
  auto applied = apply_changes(s, *p.key, p.me, p.first, *page);
  if (!applied) return fail(applied.error());
  p.changed = p.changed || *applied;
  auto members = store::team_members_version(s.store, team);
  if (!members) return fail(members.error());
  if (*members != page->members_version) {
    // A refresh applies a moved vault itself.
    if (auto refreshed = refresh_teams(s, st); !refreshed) return fail(refreshed.error());
    p.changed = true;
  } else {
    auto seen = store::team_vault_seen(s.store, team);
    if (!seen) return fail(seen.error());
    if (page->vault_version > *seen) {
      auto vault = team_vault_apply(s, team);
      if (!vault) return fail(vault.error());
      p.changed = p.changed || *vault;
    }
  }
  if (!page->more) return std::optional<bool>(p.changed);
  p.wait = false;  // the rest is there already
  return std::optional<bool>();
}

// The next page after what is stored now.
Result<Changes> fetch_page(const Services& s, const Poll& p) {
  auto path = next_path(s, p);
  if (!path) return fail(path.error());
  return identity::cloud_send_for_team<Changes>(s, "GET", *path, p.key->team_id, nullptr);
}

// The poll's pages, the first of them already fetched when given.
Result<bool> run(const Services& s, const State& st, Poll& p, std::optional<Result<Changes>> fetched) {
  while (p.pages < kPagesPerPoll) {
    ++p.pages;
    Result<Changes> page = fetched ? std::move(*fetched) : fetch_page(s, p);
    fetched.reset();
    auto done = take(s, st, p, std::move(page));
    if (!done) return fail(done.error());
    if (*done) return **done;
  }
  return p.changed;
}

// An answer read as a page, as identity::cloud_send_for_team reads one.
Result<Changes> page_of(const Result<rd::StrictDoc>& answer) {
  if (!answer) return fail(answer.error());
  auto page = cloud::decode<Changes>(*answer);
  if (!page) return fail(cloud::unreachable());
  return std::move(*page);
}

// Every team's first page asked for at once, waiting; the first answer decides, and the team it
// belongs to goes on with its pages alone.
Result<bool> poll_first(const Services& s, const State& st, const std::vector<TeamKey>& keys) {
  std::vector<Poll> polls;
  std::vector<std::string> paths;
  for (const TeamKey& key : keys) {
    auto p = begin(s, key, true);
    if (!p) return fail(p.error());
    if (!*p) return true;  // a team not stored ends first, before any request
    auto path = next_path(s, **p);
    if (!path) return fail(path.error());
    polls.push_back(**p);
    paths.push_back(std::move(*path));
  }
  std::vector<CloudClient::Call> calls;
  for (std::size_t i = 0; i < polls.size(); ++i) calls.push_back({"GET", paths[i], polls[i].key->team_id});
  auto first = identity::signed_exchange_first(s, calls);
  return run(s, st, polls[first.index], page_of(first.answer));
}

}  // namespace

Result<bool> apply_changes(const Services& s, const TeamKey& key, std::int64_t me, bool first, const Changes& page) {
  const std::int64_t team = key.team_id;
  const auto turn = s.team_presence.turn(team);
  Alerts assigned;
  Alerts mentioned;
  auto threads = apply_threads(s, team, me, first, page.threads, assigned);
  if (!threads) return fail(threads.error());
  auto comments = apply_comments(s, key, me, first, page.comments, mentioned);
  if (!comments) return fail(comments.error());
  auto templates = apply_templates(s, key, page.templates);
  if (!templates) return fail(templates.error());
  std::vector<PresenceRow> rows;
  rows.reserve(page.presence.size());
  for (const ChangedPresence& p : page.presence) rows.push_back(PresenceRow{p.thread_key, p.kind, p.user_id});
  const bool presence = s.team_presence.offer(team, page.revision, std::move(rows));
  if (auto raised = store::advance_team_seq(s.store, team, page.seq); !raised) return fail(raised.error());
  // Only now, with the page stored: an alert never announces what a failed store did not keep.
  for (const Alerts* list : {&assigned, &mentioned}) {
    for (const auto& [title, text] : *list) {
      if (auto sent = send_team_alert(s.store, s.host.alert_sender, title, text); !sent) return fail(sent.error());
    }
  }
  return *threads || *comments || *templates || presence;
}

Result<bool> team_poll_one(const Services& s, const State& st, const TeamKey& key, bool wait) {
  auto p = begin(s, key, wait);
  if (!p) return fail(p.error());
  if (!*p) return true;
  return run(s, st, **p, std::nullopt);
}

Result<PollAnswer> team_poll(const Services& s, const State& st, bool wait) {
  auto ready = identity::is_ready(s);
  if (!ready) return fail(ready.error());
  if (!*ready) return PollAnswer{};
  auto keys = team_keys(s.secrets, s.store);
  if (!keys) return fail(keys.error());
  if (keys->empty()) return PollAnswer{};
  auto infos = store::team_infos(s.store);
  if (!infos) return fail(infos.error());
  const bool all_stored = std::all_of(keys->begin(), keys->end(), [&](const TeamKey& k) {
    return std::any_of(infos->begin(), infos->end(), [&](const store::TeamInfo& i) { return i.team_id == k.team_id; });
  });
  if (infos->empty() || !all_stored) {
    if (auto refreshed = refresh_teams(s, st); !refreshed) return fail(refreshed.error());
    keys = team_keys(s.secrets, s.store);
    if (!keys) return fail(keys.error());
  }
  bool changed = false;
  if (wait && keys->size() >= 2) {
    auto first = poll_first(s, st, *keys);
    if (!first) return fail(first.error());
    changed = *first;
  } else {
    for (const TeamKey& key : *keys) {
      auto one = team_poll_one(s, st, key, wait);
      if (!one) return fail(one.error());
      changed = changed || *one;
    }
  }
  auto after = team_keys(s.secrets, s.store);
  if (!after) return fail(after.error());
  return PollAnswer{!after->empty(), changed || after->empty()};
}

}  // namespace velmio::team
