// The Later marks seen from the engine. The marks travel as one settings row per marked
// conversation; each publication writes the whole current set, so whichever of two overlapping
// publications ends last leaves the rows matching the table.
#include "engine/later.h"

#include <map>

#include "actions/actions.h"
#include "base/text.h"
#include "classify/alerts.h"
#include "engine/engine.h"
#include "engine/drafts.h"
#include "engine/host.h"
#include "engine/mail_access.h"
#include "engine/sequences.h"
#include "engine/server_drafts.h"
#include "engine/settings.h"
#include "imap/connection.h"
#include "store/accounts.h"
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

  // Due drafts and calendars join this tick with their features, between the bring-backs and
  // the drafts on the server.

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
