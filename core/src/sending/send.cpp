// Sending: the outgoing server, the send of a draft, the Sent copy and the answered flag, and
// invitation replies.
#include "sending/send.h"

#include <gmime/gmime.h>

#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "accounts/graph.h"
#include "base/ascii.h"
#include "base/utf8.h"
#include "compose/body.h"
#include "compose/head.h"
#include "drafts/drafts.h"
#include "drafts/outgoing.h"
#include "drafts/server_drafts.h"
#include "imap/connection.h"
#include "later/later.h"
#include "openpgp/keys.h"
#include "openpgp/protect.h"
#include "parse/parse.h"
#include "sending/claims.h"
#include "services/held.h"
#include "services/mail_access.h"
#include "services/services.h"
#include "services/sign_in_service.h"
#include "signin/signin.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/folders.h"
#include "store/later.h"
#include "store/messages.h"
#include "store/team.h"
#include "sync/limits.h"
#include "sync/pass.h"
#include "sync/sync.h"
#include "team/server.h"

namespace velmio::sending {

namespace {

// A follow-up day, in seconds.
constexpr std::int64_t kDaySecs = 86'400;
// The Sent copy is looked for among this many of the folder's newest messages: a server that
// files sent mail itself has just done so, so its copy is among the last few.
constexpr std::uint32_t kSentSearchWindow = 20;

// Sending's diagnostics have no receiver in the system: one line on standard error.
void diagnostic(std::string_view text) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
}

std::string joined(std::string_view head, std::string_view tail) {
  std::string out(head);
  out += tail;
  return out;
}

bool is_send_code(const CoreError& e, std::string_view code) {
  return e.kind() == CoreError::Kind::Send && e.code() == code;
}

// The SMTP client's options: a test's route, or the program's (the engine's address rule).
smtp::Options smtp_options(const Services& s, const std::optional<SmtpRoute>& route) {
  if (route) return route->options;
  smtp::Options options;
  options.check_address = s.check_server_addresses;
  return options;
}

// A provider's token goes to its own servers and nowhere else; a test's route may widen that.
Result<void> may_reach(const std::optional<SmtpRoute>& route, const Account& account, std::string_view host) {
  if (route && route->server_rule) return route->server_rule(account, host);
  return signin::check_token_server(account, host);
}

Result<void> submit(const Services& s, const Account& account, const smtp::Server& server, const Credential& credential,
                    const smtp::Message& message, smtp::BeforeData before_data = nullptr) {
  const auto route = s.outside.stand_ins().smtp;
  if (auto allowed = may_reach(route, account, server.host); !allowed) return fail(allowed.error());
  smtp::Options options = smtp_options(s, route);
  options.before_data = std::move(before_data);
  return smtp::send(server, credential, message, options);
}

Result<void> try_server(const Services& s, const Account& account, const smtp::Server& server,
                        const Credential& credential) {
  const auto route = s.outside.stand_ins().smtp;
  if (auto allowed = may_reach(route, account, server.host); !allowed) return fail(allowed.error());
  return smtp::check(server, credential, smtp_options(s, route));
}

// Whether a refused SMTP submission may go through Microsoft Graph instead.
bool graph_may_take(const Account& account, const CoreError& error) {
  return account.auth == "microsoft" && (is_send_code(error, smtp::kAuth) || is_send_code(error, smtp::kRefused));
}

// The op's answer, or none when it takes longer than `limit`. The op runs on a thread of its own
// that is left to finish by itself, so it must hold nothing the caller may free: it gets copies.
template <class T>
std::optional<Result<T>> within(std::chrono::milliseconds limit, std::function<Result<T>()> op) {
  auto done = std::make_shared<std::promise<Result<T>>>();
  auto answer = done->get_future();
  std::thread([done, op = std::move(op)] { done->set_value(op()); }).detach();
  if (answer.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

// Claims the draft in the store; the caller holds its slot. A claim left behind by a program that
// ended while sending is settled first: one made before the hand-over is dropped and the draft
// claimed; one after it answers already_sent when Sent holds the message, else "maybe_sent".
Result<void> claim(const Services& s, std::int64_t draft_id) {
  const auto sent_before = [] { return CoreError::send("already_sent", "This message has already been sent."); };
  auto outcome = store::claim_draft_send(s.store, draft_id, claimer(), s.unix_now());
  if (!outcome) return fail(outcome.error());
  if (*outcome == store::ClaimOutcome::Taken) return {};
  if (*outcome == store::ClaimOutcome::AlreadySent) return fail(sent_before());
  auto left = store::draft_claim(s.store, draft_id);
  if (!left) return fail(left.error());
  Recovered recovered = Recovered::Released;
  if (*left) {
    auto settled = recover_claim(s, **left);
    if (!settled) return fail(settled.error());
    recovered = *settled;
  }
  if (recovered == Recovered::Sent) return fail(sent_before());
  if (recovered == Recovered::Returned) return fail(CoreError::send("maybe_sent", std::string(kMaybeSent)));
  auto again = store::claim_draft_send(s.store, draft_id, claimer(), s.unix_now());
  if (!again) return fail(again.error());
  if (*again == store::ClaimOutcome::AlreadySent) return fail(sent_before());
  if (*again != store::ClaimOutcome::Taken)
    return fail(CoreError::send("already_sending", "This message is already being sent."));
  return {};
}

}  // namespace

// ---------------------------------------------------------------- the outgoing server

bool unreachable(const CoreError& error) {
  switch (error.kind()) {
    case CoreError::Kind::Network:
    case CoreError::Kind::Offline:
      return true;
    case CoreError::Kind::Send:
      return error.code() == smtp::kBusy || error.code() == smtp::kConnect;
    default:
      return false;
  }
}

Result<smtp::Server> smtp_settings(const Services& s, const Account& account, const Credential& credential) {
  if (!account.smtp_host.empty()) return smtp::Server{account.smtp_host, account.smtp_port, account.smtp_security};
  const auto route = s.outside.stand_ins().smtp;
  const std::vector<smtp::Server> candidates =
      route && route->candidates ? route->candidates(account) : smtp::candidates(account.imap_host);
  std::optional<CoreError> latest;
  for (const auto& candidate : candidates) {
    auto tried = try_server(s, account, candidate, credential);
    if (tried) {
      if (auto stored = store::set_smtp(s.store, account.id, candidate.host, candidate.port, candidate.security);
          !stored)
        return fail(stored.error());
      return candidate;
    }
    // The server was reached and refused the address or password: another would say the same.
    if (is_send_code(tried.error(), smtp::kAuth)) return fail(tried.error());
    latest = tried.error();
  }
  if (latest) return fail(*latest);
  return fail(smtp::send_error(std::string(smtp::kConnect),
                               "Could not find this inbox's outgoing mail server. Add it in the inbox settings."));
}

Result<SmtpCheck> check_smtp(const Services& s, std::int64_t account_id) {
  auto account = store::account(s.store, account_id);
  if (!account) return fail(account.error());
  auto secret = s.sign_in.password(account_id);
  if (!secret) return fail(secret.error());
  const Credential credential = credential_for(*account, *secret);
  auto server = smtp_settings(s, *account, credential);
  if (!server) return fail(server.error());
  if (auto checked = try_server(s, *account, *server, credential); !checked) return fail(checked.error());
  return SmtpCheck{server->host, server->port, server->security};
}

// ---------------------------------------------------------------- the Sent copy and \Answered

Result<void> save_sent_copy(const Services& s, const Account& account, std::string_view secret, std::string_view message,
                            std::string_view rfc_id) {
  std::this_thread::sleep_for(s.outside.sent_copy_pause());
  auto conn = s.mail.open(account, secret);
  if (!conn) return fail(conn.error());
  auto listed = sync::list_folders(*conn, account);
  if (!listed) return fail(listed.error());
  std::string sent = sent_folder_path(*listed);
  if (sent.empty()) {
    auto made = conn->ensure_folder("Sent");
    if (!made) return fail(made.error());
    sent = std::move(*made);
  }

  auto status = conn->open_folder(sent);
  if (!status) return fail(status.error());
  bool filed = false;
  if (status->exists != 0) {
    const std::uint32_t first = status->exists > kSentSearchWindow ? status->exists - (kSentSearchWindow - 1) : 1;
    auto headers = conn->headers_from_position(first);
    if (!headers) return fail(headers.error());
    for (const auto& h : *headers) {
      const auto id = parse::parse_headers(h.header).message_id;
      if (id && *id == rfc_id) {
        filed = true;
        break;
      }
    }
  }
  if (!filed) {
    if (auto appended = conn->append("Saving a copy", sent, message, AppendFlags{.seen = true}); !appended)
      return fail(appended.error());
  }

  // The conversation shows the message at once, without waiting for the next sync. A folder the
  // store does not have yet is left to that sync.
  auto stored = store::list_folders(s.store, account.id);
  if (!stored) return fail(stored.error());
  for (const auto& folder : *stored) {
    if (folder.path != sent) continue;
    const pgp::Ring ring = openpgp::pgp_ring(s.store, s.secrets, account.id);
    const store::StoredFolder local{folder.id, folder.path, "sent"};
    if (auto fetched = sync::look_for_new_mail(*conn, s.store, account, local, s.limits, &ring); !fetched)
      diagnostic(joined("bringing in the Sent copy: ", fetched.error().message()));
    break;
  }
  std::move(*conn).logout();
  return {};
}

Result<void> mark_answered(const Services& s, const Account& account, std::string_view secret, std::int64_t message_id) {
  auto location = store::message_location(s.store, message_id);
  if (!location) return fail(location.error());
  auto conn = s.mail.open(account, secret);
  if (!conn) return fail(conn.error());
  auto status = conn->select_folder(location->path);
  if (!status) return fail(status.error());
  if (location->uid_validity == status->uid_validity) {
    if (auto flagged = conn->store_flags({location->uid}, imap::FlagChange::AddAnswered); !flagged)
      return fail(flagged.error());
  }
  std::move(*conn).logout();
  return {};
}

// ---------------------------------------------------------------- the team claim

Result<std::optional<TeamClaim>> team_before_send(const Services& s, const team::TeamCalls& team, const Draft& draft,
                                                  const Account& account, bool force) {
  if (!account.prefs.team_shared || (draft.mode != "reply" && draft.mode != "reply_all")) return std::nullopt;
  auto key = team.shared_key(account);
  if (!key) return std::nullopt;

  const Store& store = s.store;
  std::string thread_key;
  std::int64_t seen = 0;
  auto base = store::draft_team_base(store, draft.id);
  if (!base) return fail(base.error());
  if (*base) {
    thread_key = (*base)->first;
    seen = (*base)->second;
  } else {
    if (!draft.parent_message_id) return std::nullopt;
    auto thread = store::message_thread(store, *draft.parent_message_id);
    if (!thread) return fail(thread.error());
    if (!*thread) return std::nullopt;
    auto made = team.thread_key_for(*key, account, **thread);
    if (!made) return std::nullopt;
    thread_key = std::move(*made);
    auto row = store::team_thread(store, thread_key);
    if (!row) return fail(row.error());
    if (*row) seen = (*row)->sent_count;
  }

  // Stored bases and computed keys alike go through the one segment helper: a damaged base never
  // reaches another endpoint.
  const std::string path = "/team/threads/" + team::path_segment(thread_key) + "/sending";
  const Json body{{"seen_count", seen}, {"force", force}};
  auto claim_call = team.cloud_send_for_team;
  const std::int64_t team_id = key->team_id;
  auto claimed = within<Json>(kTeamClaimLimit, [claim_call, path, body, team_id]() {
    return claim_call("POST", path, body, team_id);
  });
  // A claim that took too long or failed for a reason of its own never stops the send.
  if (!claimed) return std::nullopt;
  if (*claimed) return TeamClaim{team_id, thread_key};

  const CoreError& error = claimed->error();
  const bool replied = error.kind() == CoreError::Kind::Cloud && error.code() == "teammate_replied";
  const bool sending = error.kind() == CoreError::Kind::Cloud && error.code() == "teammate_sending";
  if (!replied && !sending) return std::nullopt;
  (void)team.team_poll_one(team_id);
  std::optional<std::int64_t> by;
  if (auto row = store::team_thread(store, thread_key); row && *row) by = replied ? (*row)->last_sent_by : (*row)->sending_by;
  const std::string name = by ? team.who(team_id, *by) : std::string("A teammate");
  if (replied) return fail(CoreError::send("teammate_replied", name + " replied while you were writing."));
  return fail(CoreError::send("teammate_sending", name + " is sending a reply to this right now."));
}

// ---------------------------------------------------------------- sending a draft

Result<SendAnswer> send_draft(const Services& s, std::int64_t draft_id, bool force) {
  return send_draft(s, team::team_calls(s), draft_id, force);
}

Result<SendAnswer> send_draft(const Services& s, const team::TeamCalls& team, std::int64_t draft_id, bool force) {
  const auto already_sending = [] { return CoreError::send("already_sending", "This message is already being sent."); };
  if (!s.sending_drafts.take(draft_id)) return fail(already_sending());
  // Held until the claim is settled, on every way out; the id's release stays as it was.
  auto slot = hold_slot(s, draft_id);
  if (!slot || !*slot) {
    drafts::release_send(s, draft_id);
    if (!slot) return fail(slot.error());
    return fail(already_sending());  // another program is sending it
  }
  auto claimed = claim(s, draft_id);
  if (!claimed) {
    drafts::release_send(s, draft_id);
    return fail(claimed.error());
  }
  auto sent = send_draft_inner(s, team, draft_id, force);
  if (!sent) {
    (void)store::release_draft_claim(s.store, draft_id);
    drafts::release_send(s, draft_id);
  }
  return sent;
}

Result<SendAnswer> send_draft_inner(const Services& s, const team::TeamCalls& team, std::int64_t draft_id, bool force) {
  const Store& store = s.store;
  auto was_sent = store::draft_was_sent(store, draft_id);
  if (!was_sent) return fail(was_sent.error());
  if (*was_sent) return fail(CoreError::send("already_sent", "This message has already been sent."));
  auto draft = store::draft(store, draft_id);
  if (!draft) return fail(draft.error());
  if (draft->from_encrypted && !draft->encrypt && !draft->plain_ok)
    return fail(CoreError::send(
        "plain_reply_to_encrypted",
        "This quotes an encrypted email, so sending it unencrypted would let anyone on the way read those words. "
        "Turn encryption back on, or confirm that you want to send it unencrypted."));
  if (draft->to.empty() && draft->cc.empty() && draft->bcc.empty())
    return fail(CoreError::send("no_recipients", "Add at least one person to send this to."));
  auto account = store::account(store, draft->account_id);
  if (!account) return fail(account.error());
  auto secret = s.sign_in.password(account->id);
  if (!secret) return fail(secret.error());
  const Credential credential = credential_for(*account, *secret);

  auto body = drafts::message_content(s, *draft, *account);
  if (!body) return fail(body.error());
  auto root = openpgp::protect(store, s.secrets, *draft, *account, body->get());
  if (!root) return fail(root.error());
  auto out = drafts::outgoing_message(s, *draft, *account, root->get());
  if (!out) return fail(out.error());

  auto server = smtp_settings(s, *account, credential);
  if (!server) return fail(server.error());
  auto claim = team_before_send(s, team, *draft, *account, force);
  if (!claim) return fail(claim.error());

  // From the hand-over on, a program that ends before the send is recorded may have sent it: the
  // Message-ID noted on the claim lets a later one look for it in Sent instead of sending again.
  const auto handing_over = [&store, draft_id, rfc_id = out->rfc_id]() -> Result<void> {
    if (auto noted = store::note_handing_over(store, draft_id, rfc_id); !noted) return fail(noted.error());
    return {};
  };
  if (auto submitted = submit(s, *account, *server, credential, out->smtp, handing_over); !submitted) {
    bool through_graph = false;
    if (graph_may_take(*account, submitted.error()) && handing_over()) {
      // Graph's own failure is dropped: the SMTP error says more about what the user can fix.
      through_graph = static_cast<bool>(accounts::graph_send(s, *account, out->with_bcc));
    }
    if (!through_graph) {
      if (*claim) team.team_after_send((*claim)->team_id, (*claim)->thread_key, false);
      return fail(submitted.error());
    }
  }

  // Sent: from here on nothing turns the send into a failure.
  SendAnswer answer{out->rfc_id, true, {}};
  // The draft's copy in the server's Drafts folder is queued for removal with the draft below.
  const auto server_copy = store::draft_server_rfc(store, draft_id);
  if (auto marked = store::mark_draft_sent(store, draft_id); !marked)
    diagnostic(joined("A sent draft couldn't be marked as sent: ", marked.error().message()));
  if (auto deleted = store::delete_draft(store, draft_id); !deleted) {
    // Marked sent, it waits for the clean-up of sent drafts, which also releases its id.
    diagnostic(joined("A sent draft couldn't be cleared away: ", deleted.error().message()));
  } else {
    drafts::remove_draft_files(s.host.data_dir, draft_id);
    (void)store::clear_draft_team_base(store, draft_id);
    drafts::release_send(s, draft_id);
  }
  if (*claim) team.team_after_send((*claim)->team_id, (*claim)->thread_key, true);

  std::optional<std::string> parent_thread;
  if (draft->parent_message_id && draft->mode != "forward") {
    if (auto thread = store::message_thread(store, *draft->parent_message_id); thread && *thread) {
      parent_thread = **thread;
      (void)store::clear_returned(store, account->id, *parent_thread);
    }
  }
  if (draft->remind_days && *draft->remind_days >= 1) {
    const std::string thread = parent_thread ? *parent_thread : out->rfc_id;
    if (store::set_follow_up(store, account->id, thread, s.unix_now() + *draft->remind_days * kDaySecs))
      (void)later::marks_changed(s);
  }

  if (auto copied = save_sent_copy(s, *account, *secret, out->with_bcc, out->rfc_id); !copied)
    answer.warnings.push_back(
        joined("Your message was sent, but a copy couldn't be saved to Sent: ", copied.error().message()));
  if (draft->parent_message_id && (draft->mode == "reply" || draft->mode == "reply_all"))
    (void)mark_answered(s, *account, *secret, *draft->parent_message_id);
  // A sent message has no draft left: its server copy goes now, not minutes later on the upkeep
  // pass, which stays the retry when the server can't be reached.
  if (server_copy && *server_copy) (void)drafts::clear_one_leftover(s, account->id, **server_copy);
  return answer;
}

// ---------------------------------------------------------------- invitation replies

namespace {

// The first `count` characters of well-formed UTF-8 text (the whole text when shorter).
std::string first_chars(std::string_view s, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < count && at < s.size(); ++n) (void)utf8::next_char(s, at);
  return std::string(s.substr(0, at));
}

}  // namespace

Result<void> send_invite_reply(const Services& s, const Account& account, const InviteReply& reply) {
  if (!smtp::envelope_address(reply.from))
    return fail(CoreError::send("bad_message", "This inbox's address isn't valid."));
  if (!smtp::envelope_address(reply.organiser))
    return fail(CoreError::send("bad_message", "The organiser's address isn't valid."));

  // The summary is the invitation's own text: its line breaks must not reach the header block.
  const std::string summary = first_chars(compose::subject_line(reply.summary), kInviteSummaryChars);
  const std::string line = reply.word + ": " + summary;
  compose::Head head;
  head.from.address = reply.from;
  if (!account.display_name.empty() && !ascii::iequals(account.display_name, account.email))
    head.from.name = compose::display_name(account.display_name);
  head.message_id = compose::bracketed(compose::message_identifier(reply.from));
  head.date = s.unix_now();
  head.subject = line;
  head.to.push_back(compose::Mailbox{std::nullopt, reply.organiser});

  parse::init_gmime();
  parse::GPtr<GMimeMultipart> alternative(g_mime_multipart_new_with_subtype("alternative"));
  auto text = compose::text_part("text/plain; charset=utf-8", line);
  auto calendar = compose::text_part("text/calendar; charset=utf-8; method=REPLY", reply.ics);
  g_mime_multipart_add(alternative.get(), GMIME_OBJECT(text.get()));
  g_mime_multipart_add(alternative.get(), GMIME_OBJECT(calendar.get()));
  auto message = compose::finished_message(head, GMIME_OBJECT(alternative.get()));
  if (!message) return fail(message.error());

  auto secret = s.sign_in.password(account.id);
  if (!secret) return fail(secret.error());
  const Credential credential = credential_for(account, *secret);
  auto server = smtp_settings(s, account, credential);
  if (!server) return fail(server.error());
  auto submitted = submit(s, account, *server, credential, *message);
  if (!submitted && graph_may_take(account, submitted.error())) return accounts::graph_send(s, account, message->data);
  return submitted;
}

}  // namespace velmio::sending
