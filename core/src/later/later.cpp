// The Later marks seen from the engine. The marks travel as one settings row per marked
// conversation; each publication writes the whole current set, so whichever of two overlapping
// publications ends last leaves the rows matching the table.
#include "later/later.h"

#include <map>

#include "actions/actions.h"
#include "base/text.h"
#include "classify/alerts.h"
#include "engine/engine.h"
#include "drafts/drafts.h"
#include "services/host.h"
#include "sending/send.h"
#include "services/mail_access.h"
#include "followups/sequences.h"
#include "drafts/server_drafts.h"
#include "appsettings/settings.h"
#include "imap/connection.h"
#include "store/accounts.h"
#include "store/drafts.h"
#include "store/flags.h"
#include "store/settings.h"
#include "store/summaries.h"

namespace velmio {

namespace {

constexpr std::string_view kMarkPrefix = "mark:";

// The effective value of an on/off app setting; an unreadable one counts as its default.
bool setting_on(const Store& store, std::string_view key) {
  auto value = store::effective_setting(store, key);
  return !value || *value == "on";
}

}  // namespace

Result<void> engine::marks_changed(const Store& store) {
  auto copies = store::mark_copies(store);
  if (!copies) return fail(copies.error());
  std::map<std::string, std::string> rows;
  for (const MarkCopy& copy : *copies)
    rows.emplace(std::string(kMarkPrefix) + copy.inbox + ":" + copy.thread, copy.to_json_text());
  return publish_copies(store, kMarkPrefix, rows);
}

Result<std::vector<std::string>> engine::own_addresses(const Store& store) { return store::own_addresses(store); }

void engine::tell_returned(const Store& store, const Host& host, const store::Returned& item, bool quiet) {
  if (quiet || !host.alert_sender) return;
  auto alerts = store::effective_setting(store, "alerts");
  if (alerts && *alerts == "off") return;
  std::string subject;
  if (auto summary = store::summary_of(store, item.account_id, item.thread_id); summary && *summary)
    subject = std::move((*summary)->subject);
  if (subject.empty()) subject = "A conversation";
  std::string body = setting_on(store, "alert_details") ? std::move(subject) : "Open Velmio to see it.";
  host.alert_sender(Alert{item.kind == "snooze" ? "Back from snooze" : "No reply yet", "", std::move(body),
                          AlertTarget{item.account_id, item.thread_id}, setting_on(store, "alert_sound")});
}

void engine::tell_send_failed(const Store& store, const Host& host, std::int64_t draft_id, std::string_view problem,
                              bool quiet) {
  if (quiet || !host.alert_sender) return;
  auto alerts = store::effective_setting(store, "alerts");
  if (alerts && *alerts == "off") return;
  std::string body;
  if (auto draft = store::draft(store, draft_id)) body = std::move(draft->subject);
  body.append(": ").append(problem);
  host.alert_sender(Alert{"A scheduled message didn't send", "", std::move(body), std::nullopt,
                          setting_on(store, "alert_sound")});
}

Result<std::int64_t> engine::schedule_draft(const Engine& engine, std::int64_t draft_id, std::int64_t send_at) {
  if (engine.unix_now() >= send_at) return fail(CoreError::invalid("Pick a time that's still to come."));
  const Store& store = engine.store();
  auto draft = store::draft(store, draft_id);
  if (!draft) return fail(draft.error());
  if (draft->to.empty() && draft->cc.empty() && draft->bcc.empty())
    return fail(CoreError::send("no_recipients", "Add at least one person to send this to."));
  if (auto set = store::set_send_at(store, draft_id, send_at, draft->remind_days); !set) return fail(set.error());
  return send_at;
}

namespace {

// The failures that say the outgoing server couldn't be reached rather than that it refused.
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

// Sends the drafts whose time has come, earliest first. A draft whose server can't be reached
// waits for a later tick; one that fails to send leaves the schedule with its problem stored.
Result<void> send_due_drafts(Engine& engine, std::int64_t now, bool quiet, engine::DueDone& done) {
  const Store& store = engine.store();
  auto due = store::drafts_due(store, now);
  if (!due) return fail(due.error());
  for (const std::int64_t id : *due) {
    auto draft = store::draft(store, id);
    if (!draft) continue;
    if (auto checked = engine::check_smtp(engine, draft->account_id); !checked && unreachable(checked.error()))
      continue;
    auto sent = engine::send_draft(engine, id, false);
    if (sent) {
      ++done.sent;
      done.changed = true;
      continue;
    }
    const CoreError& error = sent.error();
    if (error.kind() == CoreError::Kind::Send && error.code() == "already_sending") continue;
    // An overlapping tick (or the user) sent it between the read above and this send: the message
    // went, so there is nothing to report.
    if (error == CoreError::not_found("draft") || (error.kind() == CoreError::Kind::Send && error.code() == "already_sent"))
      continue;
    std::string problem = error.message();
    if (unreachable(error)) problem += " It may or may not have gone, so check Sent before sending it again.";
    if (auto stored = store::set_send_problem(store, id, problem); !stored) return fail(stored.error());
    engine::tell_send_failed(store, engine.host(), id, problem, quiet);
    done.failed.push_back(engine::DueFailed{id, std::move(problem)});
    done.changed = true;
  }
  return {};
}

}  // namespace

Result<engine::DueDone> engine::due_tick(Engine& engine, bool quiet) {
  const Store& store = engine.store();
  const std::int64_t now = engine.unix_now();
  DueDone done;

  auto own = own_addresses(store);
  if (!own) return fail(own.error());

  // A snooze that ends shows the conversation as new again, here and on the server.
  store::BroughtBack back = store::bring_back_due(store, now, *own);
  MailAccess& mail = engine.mail();
  const actions::Connect connect = [&mail](std::int64_t account_id) { return mail.connect(account_id); };
  for (const store::Returned& item : back.returned)
    if (item.kind == "snooze") (void)actions::set_thread_seen(store, connect, item.account_id, item.thread_id, false);
  for (const store::Returned& item : back.returned) tell_returned(store, engine.host(), item, quiet);
  if (!back.returned.empty()) {
    done.changed = true;
    // The next publication carries the marks should this one fail.
    (void)marks_changed(store);
  }
  if (back.failure) return fail(*back.failure);

  if (auto sent = send_due_drafts(engine, now, quiet, done); !sent) return fail(sent.error());

  // Calendars join this tick with their feature, between the follow-up runner and the drafts on
  // the server.

  // A runner failure leaves its runs for the next tick.
  if (auto followed = sequences_tick(engine, now); followed && *followed > 0) {
    done.sent += *followed;
    done.changed = true;
  }

  // Nothing of the drafts on the server is shown: a failure is tried again on the next tick.
  (void)upload_drafts(engine);
  (void)clear_draft_leftovers(engine);
  clear_sent_drafts(engine);

  if (auto newest = store::newest_saved_message(store); newest) {
    const std::int64_t before = engine.swap_newest_message(*newest);
    if (*newest > before && before != 0) done.changed = true;
  }
  return done;
}

}  // namespace velmio
