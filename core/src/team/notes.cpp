// Team notes and shared reply templates (team/notes.h).
#include "team/notes.h"

#include <utility>

#include "base/text.h"
#include "crypto/crypto.h"
#include "identity/account_server.h"
#include "services/services.h"
#include "team/feed.h"
#include "team/inboxes.h"
#include "team/keys.h"
#include "team/records.h"
#include "team/server.h"

namespace velmio::team {

namespace {

// After a write the writer's own computer shows it at once; a failed fetch leaves that to the
// next poll, so it never turns a done write into an error.
void fetch_once(const Services& s, const State& st, const TeamKey& key) { (void)team_poll_one(s, st, key, false); }

// Both parts are tested, so an error of another kind that carries the same code does not count.
bool offline(const CoreError& e) { return e.kind() == CoreError::Kind::Cloud && e.code() == "offline"; }

// Saving and deleting a template both go through here, so both fetch after the write. The fetch
// does not touch the reply, and the caller gets the server's own error or answer.
Result<Json> put_template(const Services& s, const State& st, const TeamKey& key, std::string_view id,
                          const Json& body) {
  auto reply = identity::cloud_send_for_team<Json>(s, "PUT", "/team/templates/" + path_segment(id), key.team_id, &body);
  // Whatever the outcome: a refused stale write shows the teammate's version after this.
  fetch_once(s, st, key);
  return reply;
}

}  // namespace

Result<Json> team_comment(const Services& s, const State& st, std::int64_t account_id, std::string_view thread_id,
                          std::string_view text, const std::vector<std::int64_t>& mentions) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return fail(CoreError::invalid("Write something first."));
  auto account = shared_account(s.store, account_id);
  if (!account) return fail(account.error());
  auto key = shared_key(s, *account);
  if (!key) return fail(key.error());
  // Built from the team key, the inbox address and the thread id, so teammates' comments on one
  // conversation meet under the same name on the server.
  const std::string thread_key = thread_key_for(*key, *account, thread_id);
  // The mentions are sealed together with the text; the request carries only the sealed blob and
  // the comment's id.
  auto sealed = seal_record(key->key.reveal(), CommentBody{std::string(trimmed), mentions},
                            CoreError::invalid("Could not save that comment."));
  if (!sealed) return fail(sealed.error());
  // The id is made here, before the first send, so that the second send below repeats the same
  // comment instead of naming a new one.
  const std::string id = crypto::random_hex(16);
  const Json body{{"blob", *sealed}, {"id", id}};
  const std::string path = "/team/threads/" + path_segment(thread_key) + "/comments";
  auto sent = identity::cloud_send_for_team<Json>(s, "POST", path, key->team_id, &body);
  // One more try, and only for "offline", where the first request may or may not have arrived.
  // Path and body are unchanged. Any other error is returned at once.
  if (!sent && offline(sent.error())) sent = identity::cloud_send_for_team<Json>(s, "POST", path, key->team_id, &body);
  if (!sent) return fail(sent.error());
  fetch_once(s, st, *key);
  return Json{{"id", id}};
}

Result<Json> team_delete_comment(const Services& s, const State& st, std::string_view id) {
  // Checked before the id is used in the store lookup and the request path.
  if (!own_id(id)) return fail(CoreError::bad_request());
  auto stored = store::team_comment_team(s.store, id);
  if (!stored) return fail(stored.error());
  // The comment's own team is used when the store knows it; if the lookup gives no team, pick_team
  // falls back to the first team.
  auto team = pick_team(s, *stored);
  if (!team) return fail(team.error());
  // The request itself does not use the key, but the fetch after it does. Asking for it first
  // means a computer without the key fails before anything is deleted.
  auto key = require_team_key(s, *team);
  if (!key) return fail(key.error());
  auto reply = identity::cloud_send_for_team<Json>(s, "DELETE", "/team/comments/" + path_segment(id), *team, nullptr);
  if (!reply) return fail(reply.error());
  fetch_once(s, st, *key);
  return reply;
}

Result<std::vector<store::TeamTemplate>> team_templates(const Services& s, std::optional<std::int64_t> team) {
  // A missing team is handed to the store as it is; pick_team is not used, so no first team is
  // chosen here.
  return store::team_templates(s.store, team);
}

Result<Json> team_save_template(const Services& s, const State& st, std::optional<std::int64_t> asked,
                                const std::optional<std::string>& id, std::string_view name, std::string_view body,
                                std::int64_t expected_version) {
  if (id && !own_id(*id)) return fail(CoreError::bad_request());
  auto team = pick_team(s, asked);
  if (!team) return fail(team.error());
  auto key = require_team_key(s, *team);
  if (!key) return fail(key.error());
  const std::string_view trimmed = text::trim(name);
  if (trimmed.empty()) return fail(CoreError::invalid("Give the template a name."));
  // Only the name is trimmed. The body is sealed exactly as given, so its spacing and line breaks
  // survive, and an empty body is accepted.
  auto sealed = seal_record(key->key.reveal(), TemplateBody{std::string(trimmed), std::string(body)},
                            CoreError::invalid("Could not save that template."));
  if (!sealed) return fail(sealed.error());
  // A given id writes to that template; without one a fresh id makes a new template through the
  // same PUT.
  const std::string template_id = id ? *id : crypto::random_hex(16);
  const Json request{{"blob", *sealed}, {"expected_version", expected_version}};
  auto reply = put_template(s, st, *key, template_id, request);
  // Only "team_stale" is reworded. put_template has already tried to fetch by now, so the
  // teammate's version the message points to is stored here if that fetch worked. Other errors
  // pass through unchanged.
  if (!reply && reply.error().kind() == CoreError::Kind::Cloud && reply.error().code() == "team_stale") {
    return fail(CoreError::cloud("team_stale",
                                 "A teammate just changed this template. Check their version and try again."));
  }
  return reply;
}

Result<Json> team_delete_template(const Services& s, const State& st, std::optional<std::int64_t> asked,
                                  std::string_view id, std::int64_t expected_version) {
  if (!own_id(id)) return fail(CoreError::bad_request());
  auto team = pick_team(s, asked);
  if (!team) return fail(team.error());
  // As with a comment, the key serves the fetch after the write; the null blob needs no sealing.
  auto key = require_team_key(s, *team);
  if (!key) return fail(key.error());
  // A deletion is a write of an empty template, ordered against teammates' saves by its version.
  const Json request{{"blob", nullptr}, {"expected_version", expected_version}};
  // Errors come back as the server gave them, "team_stale" included.
  return put_template(s, st, *key, id, request);
}

}  // namespace velmio::team
