// The Later marks and the scheduling of drafts. The marks travel as one settings row per marked
// conversation; each publication writes the whole current set, so whichever of two overlapping
// publications ends last leaves the rows matching the table.
#include "later/later.h"

#include <map>

#include "actions/actions.h"
#include "appsettings/settings.h"
#include "classify/alerts.h"
#include "imap/connection.h"
#include "services/host.h"
#include "services/mail_access.h"
#include "services/services.h"
#include "store/drafts.h"
#include "store/settings.h"
#include "store/summaries.h"

namespace velmio {

bool later::setting_on(const Store& store, std::string_view key) {
  auto value = store::effective_setting(store, key);
  return !value || *value == "on";
}

void later::tell_returned(const Store& store, const Host& host, const store::Returned& item, bool quiet) {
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

Result<std::int64_t> later::schedule_draft(const Services& s, std::int64_t draft_id, std::int64_t send_at) {
  if (s.unix_now() >= send_at) return fail(CoreError::invalid("Pick a time that's still to come."));
  const Store& store = s.store;
  auto draft = store::draft(store, draft_id);
  if (!draft) return fail(draft.error());
  if (draft->to.empty() && draft->cc.empty() && draft->bcc.empty())
    return fail(CoreError::send("no_recipients", "Add at least one person to send this to."));
  if (auto set = store::set_send_at(store, draft_id, send_at, draft->remind_days); !set) return fail(set.error());
  return send_at;
}

Result<void> later::bring_back_due(const Services& s, std::int64_t now, const std::vector<std::string>& own,
                                   bool quiet, DueDone& done) {
  const Store& store = s.store;
  // A snooze that ends shows the conversation as new again, here and on the server.
  store::BroughtBack back = store::bring_back_due(store, now, own);
  MailAccess& mail = s.mail;
  const actions::Connect connect = [&mail](std::int64_t account_id) { return mail.connect(account_id); };
  for (const store::Returned& item : back.returned)
    if (item.kind == "snooze") (void)actions::set_thread_seen(store, connect, item.account_id, item.thread_id, false);
  for (const store::Returned& item : back.returned) tell_returned(store, s.host, item, quiet);
  if (!back.returned.empty()) {
    done.changed = true;
    // The next publication carries the marks should this one fail.
    (void)marks_changed(s);
  }
  if (back.failure) return fail(*back.failure);
  return {};
}

}  // namespace velmio
