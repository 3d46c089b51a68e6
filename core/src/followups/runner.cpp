// The follow-up runner. For every running run it first looks for a reply in the local store; a
// due step is only sent once the mail is fresh, the outgoing server answers, the step is claimed
// in the database and the incoming server has been asked once more for a reply. The claim is
// never retried: a step whose sending was cut off may have gone, so after an hour the run fails
// and tells the user to look in Sent rather than risk sending it twice.
#include <algorithm>

#include "base/ascii.h"
#include "base/text.h"
#include "compose/html.h"
#include "drafts/drafts.h"
#include "followups/sequences.h"
#include "imap/connection.h"
#include "imap/wire_command.h"
#include "later/later.h"
#include "parse/parse.h"
#include "search/server_query.h"
#include "sending/send.h"
#include "services/held.h"
#include "services/mail_access.h"
#include "services/services.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/folders.h"
#include "store/sequences.h"

namespace velmio::followups {

namespace {

constexpr std::int64_t kFreshSeconds = 600;
constexpr std::int64_t kLateForNoteSeconds = 3601;
constexpr std::size_t kMaxFallbackUids = 5000;
constexpr std::size_t kHeaderChunk = 500;

constexpr std::string_view kDefaultText = "Hi {first_name},\n\nJust following up on my email below. Any thoughts?";

std::string_view without_angles(std::string_view id) {
  while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
  return id;
}

// An id the server may be asked about: printable ASCII, no quote or backslash, so it travels as
// a plain quoted string and means exactly itself.
bool askable(std::string_view id) {
  if (id.empty()) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 33 && u <= 126 && c != '"' && c != '\\';
  });
}

bool names(const ParsedHeaders& h, std::string_view id) {
  const auto same = [&](const std::string& ref) { return without_angles(ref) == id; };
  return std::any_of(h.in_reply_to.begin(), h.in_reply_to.end(), same) ||
         std::any_of(h.references.begin(), h.references.end(), same);
}

// The UIDs among those SINCE the date whose headers name the id: for servers that refuse the
// HEADER search.
Result<std::vector<std::uint32_t>> referring_uids(ImapConnection& conn, const std::string& since, std::string_view id) {
  auto all = conn.search_uids(imap::SearchCriteria::constant("SINCE " + since));
  if (!all) return fail(all.error());
  if (all->size() > kMaxFallbackUids) {
    return fail(CoreError::invalid("There's too much new mail to look through for a reply."));
  }
  std::sort(all->begin(), all->end());
  std::vector<std::uint32_t> found;
  for (std::size_t at = 0; at < all->size(); at += kHeaderChunk) {
    const std::vector<std::uint32_t> chunk(all->begin() + static_cast<std::ptrdiff_t>(at),
                                           all->begin() + static_cast<std::ptrdiff_t>(std::min(all->size(), at + kHeaderChunk)));
    auto headers = conn.headers_for_uids(chunk);
    if (!headers) return fail(headers.error());
    for (const RemoteHeader& h : *headers) {
      if (names(parse::parse_headers(h.header), id)) found.push_back(h.uid);
    }
  }
  return found;
}

Result<bool> reply_in_folder(ImapConnection& conn, const std::string& path, const std::string& since,
                             std::string_view id, std::span<const std::string> own, std::int64_t reply_after) {
  if (auto opened = conn.open_folder(path); !opened) return fail(opened.error());
  const auto criteria = imap::SearchCriteria::all_of(
      {imap::SearchCriteria::constant("SINCE " + since),
       imap::SearchCriteria::any_of({imap::SearchCriteria::header("In-Reply-To", id),
                                     imap::SearchCriteria::header("References", id)})});
  auto uids = conn.search_uids(criteria);
  if (!uids) uids = referring_uids(conn, since, id);
  if (!uids) return fail(uids.error());
  if (uids->empty()) return false;
  auto headers = conn.headers_for_uids(*uids);
  if (!headers) return fail(headers.error());
  for (const RemoteHeader& h : *headers) {
    const ParsedHeaders parsed = parse::parse_headers(h.header);
    const std::string from = parsed.from ? ascii::lower(parsed.from->address) : std::string();
    const std::int64_t date = h.internal_date.value_or(parsed.date.value_or(0));
    if (!from.empty() && std::find(own.begin(), own.end(), from) == own.end() && date >= reply_after) return true;
  }
  return false;
}

// The text of a step: the user's, filled. With the AI asked for, a blank text would be the AI's
// and a written one fitted by it; no AI back end exists in this build (its credential is refused
// for every feature), so a blank one takes the default text and a written one goes as filled.
std::string follow_up_text(const Step& step, std::string_view name) {
  if (step.ai && text::trim(step.body).empty()) return sequences::fill(kDefaultText, name);
  return sequences::fill(step.body, name);
}

// Notes what a late running run waits for; a run less than an hour late keeps its old note.
Result<void> note_if_late(const Store& store, const Run& run, std::int64_t tick_time, std::string_view problem) {
  if (!run.next_at || tick_time - *run.next_at < kLateForNoteSeconds) return {};
  return store::note_waiting(store, run.id, problem);
}

// The steps a run follows: its own, else its saved sequence's; none when it has neither.
Result<std::optional<std::vector<Step>>> steps_of(const Store& store, const Run& run) {
  auto own = store::run_steps(store, run.id);
  if (!own) return fail(own.error());
  if (*own) return own;
  if (!run.sequence_id) return std::optional<std::vector<Step>>{};
  auto saved = store::sequence(store, *run.sequence_id);
  if (!saved) {
    if (saved.error().kind() == CoreError::Kind::NotFound) return std::optional<std::vector<Step>>{};
    return fail(saved.error());
  }
  return std::optional<std::vector<Step>>{std::move(saved->steps)};
}

// One due run, from the freshness check on; whether a step went out.
Result<bool> work_on(const Services& s, const Run& run, const std::vector<Step>& steps, std::int64_t tick_time,
                     std::int64_t stamp, std::int64_t reply_after, std::span<const std::string> own) {
  const Store& store = s.store;
  auto fresh = store::mail_fresh(store, run.account_id, run.thread_id, stamp - kFreshSeconds);
  if (!fresh) return fail(fresh.error());
  if (!*fresh) {
    auto problem = store::fresh_problem(store, run.account_id);
    if (!problem) return fail(problem.error());
    const std::string text =
        *problem ? "Waiting to send until the inbox refreshes without a problem (" + **problem + "), so a reply isn't missed."
                 : std::string("Waiting to send until the inbox has refreshed, so a reply isn't missed.");
    if (auto noted = note_if_late(store, run, tick_time, text); !noted) return fail(noted.error());
    return false;
  }
  if (auto smtp = sending::check_smtp(s, run.account_id); !smtp && sending::unreachable(smtp.error())) {
    if (auto noted = note_if_late(store, run, tick_time, "Waiting to reach the outgoing mail server: " + smtp.error().message());
        !noted)
      return fail(noted.error());
    return false;
  }

  // Held from just before the claim until the step is finished, failed or released, so two
  // overlapping runner calls never work on one run.
  const auto held = s.held_runs.hold(run.id);
  if (!held) return false;
  auto claimed = store::claim_step(store, run.id, run.sent, stamp);
  if (!claimed) return fail(claimed.error());
  if (!*claimed) return false;

  auto replied = replied_on_server(s, run, own, reply_after);
  if (!replied) {
    if (auto released = store::release_step(store, run.id); !released) return fail(released.error());
    const std::string text = "Waiting to send until the mail server can be checked for a reply: " + replied.error().message();
    if (auto noted = note_if_late(store, run, tick_time, text); !noted) return fail(noted.error());
    return false;
  }
  if (*replied) {
    if (auto set = store::set_run_state(store, run.id, "replied", std::nullopt); !set) return fail(set.error());
    return false;
  }
  auto still = store::still_claimed(store, run.id, stamp);
  if (!still) return fail(still.error());
  if (!*still) {
    if (auto released = store::release_step(store, run.id); !released) return fail(released.error());
    return false;
  }

  if (auto sent = send_follow_up(s, run, steps[static_cast<std::size_t>(run.sent)]); !sent) {
    if (auto failed = store::step_failed(store, run.id, sent.error().message()); !failed) return fail(failed.error());
    return false;
  }
  // The next step waits from now, the tick that sent this one, not from this step's plan.
  std::optional<std::int64_t> next;
  if (const auto following = static_cast<std::size_t>(run.sent) + 1; following < steps.size()) {
    const Step& after = steps[following];
    next = after.at ? *after.at : tick_time + after.days * sequences::kDaySeconds;
  }
  if (auto finished = store::finish_step(store, run.id, run.sent + 1, next); !finished) return fail(finished.error());
  return true;
}

}  // namespace

Result<bool> replied_on_server(const Services& s, const Run& run, std::span<const std::string> own,
                               std::int64_t reply_after) {
  const Store& store = s.store;
  auto rfc_id = store::message_rfc_id(store, run.message_id);
  if (!rfc_id) return fail(rfc_id.error());
  if (!*rfc_id) return false;
  const std::string_view id = without_angles(**rfc_id);
  if (!askable(id)) return false;

  auto folders = store::list_folders(store, run.account_id);
  if (!folders) return fail(folders.error());
  auto conn = s.mail.connect(run.account_id);
  if (!conn) return fail(conn.error());
  const std::string since = search::imap_date(reply_after - sequences::kDaySeconds);
  Result<bool> found = false;
  for (const Folder& folder : *folders) {
    if (folder.role != "inbox" && folder.role != "junk") continue;
    found = reply_in_folder(*conn, folder.path, since, id, own, reply_after);
    if (!found || *found) break;
  }
  std::move(*conn).logout();
  return found;
}

Result<void> send_follow_up(const Services& s, const Run& run, const Step& step) {
  const Store& store = s.store;
  auto draft = drafts::draft_new(s, NewDraft{run.account_id, "reply", run.message_id, std::nullopt});
  if (!draft) return fail(draft.error());
  const std::string name = draft->to.empty() ? std::string() : draft->to.front().name;
  const std::string text = follow_up_text(step, name);
  draft->html = sequences::text_to_html(text) + draft->html;
  draft->text = text;
  if (auto saved = store::update_draft(store, *draft); !saved) return fail(saved.error());
  if (auto sent = sending::send_draft(s, draft->id, false); !sent) {
    // The send error is what the user needs to see.
    (void)drafts::draft_discard(store, s.host.data_dir, draft->id);
    return fail(sent.error());
  }
  return {};
}

Result<std::int64_t> sequences_tick(const Services& s, std::int64_t tick_time) {
  const Store& store = s.store;
  auto own = store::own_addresses(store);
  if (!own) return fail(own.error());
  const std::int64_t stamp = s.unix_now();
  if (auto given_up = store::give_up_cut_off_steps(store, stamp); !given_up) return fail(given_up.error());
  auto running = store::runs_running(store);
  if (!running) return fail(running.error());

  std::int64_t sent = 0;
  for (const store::RunningRun& r : *running) {
    auto replied = store::someone_replied(store, r.account_id, r.thread_id, r.reply_after, *own);
    if (!replied) return fail(replied.error());
    if (*replied) {
      if (auto set = store::set_run_state(store, r.id, "replied", std::nullopt); !set) return fail(set.error());
      continue;
    }
    auto run = store::run(store, r.id);
    if (!run) return fail(run.error());
    if (!run->next_at || tick_time < *run->next_at) continue;
    auto steps = steps_of(store, *run);
    if (!steps) return fail(steps.error());
    if (!*steps) {
      if (auto set = store::set_run_state(store, r.id, "stopped", std::nullopt); !set) return fail(set.error());
      continue;
    }
    if (run->sent < 0 || static_cast<std::size_t>(run->sent) >= (*steps)->size()) {
      if (auto set = store::set_run_state(store, r.id, "finished", std::nullopt); !set) return fail(set.error());
      continue;
    }
    auto went = work_on(s, *run, **steps, tick_time, stamp, r.reply_after, *own);
    if (!went) return fail(went.error());
    if (*went) ++sent;
  }
  return sent;
}

}  // namespace velmio::followups
