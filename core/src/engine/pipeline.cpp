// The new-mail pipeline: what happens to mail after a sync pass stored it.
//
// The rules and filters work on what the store marks as not yet handled (also mail of earlier
// passes), one run per account at a time behind the account's gate: two syncs of one account
// finishing together must not run its rules twice over the same mail. The new-mail list of the
// pass drives only what follows outside the gate: the listener, notifications and short replies.
// Rule and filter failures are reported in the pass's errors and never stop the pipeline; a
// notification failure is the pipeline's failure; short-reply failures are never reported.
#include "engine/engine.h"

namespace velmio {

Engine& Engine::with_pipeline_steps_for_testing(PipelineSteps steps) {
  pipeline_steps_ = std::move(steps);
  return *this;
}

Result<void> Engine::act_on_new_mail(const Account& account, SyncStats& stats, bool quiet_now) {
  {
    const std::shared_ptr<std::mutex> gate = inbox_gate(account.id);
    const std::lock_guard<std::mutex> hold(*gate);

    if (auto acted = run_rules(account, store::now_seconds()); acted) {
      stats.filtered = *acted;
    } else {
      stats.errors.push_back(acted.error().message());
    }
    if (auto filtered = run_filters(account); filtered) {
      stats.filtered += *filtered;
    } else {
      stats.errors.push_back(filtered.error().message());
    }
  }

  if (!stats.new_mail.empty() && new_mail_listener_) new_mail_listener_(account.id);

  auto alertable = keep_alertable(account.id, stats.new_mail);
  if (!alertable) return fail(alertable.error());
  if (auto sent = send_alerts(account, *alertable, quiet_now); !sent) return fail(sent.error());

  write_quick_replies_ahead(account);
  return {};
}

}  // namespace velmio
