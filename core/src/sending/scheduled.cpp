// Sending later (scheduled.h).
#include "sending/scheduled.h"

#include <string>
#include <utility>

#include "classify/alerts.h"
#include "sending/claims.h"
#include "sending/send.h"
#include "services/host.h"
#include "services/services.h"
#include "smtp/smtp.h"
#include "store/drafts.h"
#include "store/settings.h"

namespace velmio::sending {

Result<void> send_due_drafts(const Services& s, std::int64_t now, bool quiet, later::DueDone& done) {
  const Store& store = s.store;
  // A claim left by a program that ended while sending is settled before anything is sent.
  if (auto recovered = recover_claims(s, done); !recovered) return fail(recovered.error());
  auto due = store::drafts_due(store, now);
  if (!due) return fail(due.error());
  for (const std::int64_t id : *due) {
    auto draft = store::draft(store, id);
    if (!draft) continue;
    if (auto checked = check_smtp(s, draft->account_id); !checked && unreachable(checked.error()))
      continue;
    auto sent = send_draft(s, id, false);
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
    tell_send_failed(store, s.host, id, problem, quiet);
    done.failed.push_back(later::DueFailed{id, std::move(problem)});
    done.changed = true;
  }
  return {};
}

void tell_send_failed(const Store& store, const Host& host, std::int64_t draft_id, std::string_view problem,
                      bool quiet) {
  if (quiet || !host.alert_sender) return;
  auto alerts = store::effective_setting(store, "alerts");
  if (alerts && *alerts == "off") return;
  std::string body;
  if (auto draft = store::draft(store, draft_id)) body = std::move(draft->subject);
  body.append(": ").append(problem);
  host.alert_sender(Alert{"A scheduled message didn't send", "", std::move(body), std::nullopt,
                          later::setting_on(store, "alert_sound")});
}

}  // namespace velmio::sending
