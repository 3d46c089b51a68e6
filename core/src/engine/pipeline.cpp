// The new-mail pipeline: what happens to mail after a sync pass stored it.
//
// The rules and filters work on what the store marks as not yet handled (also mail of earlier
// passes), one run per account at a time behind the account's gate: two syncs of one account
// finishing together must not run its rules twice over the same mail. The new-mail list of the
// pass drives only what follows outside the gate: the listener, notifications and short replies.
// Rule and filter failures are reported in the pass's errors and never stop the pipeline; a
// notification failure is the pipeline's failure; short-reply failures are never reported.
#include "engine/pipeline.h"

#include "classify/purchases.h"
#include "actions/actions.h"
#include "engine/alerts.h"
#include "engine/engine.h"
#include "engine/mail_access.h"
#include "imap/connection.h"
#include "engine/filters.h"
#include "engine/replies.h"
#include "engine/rules.h"
#include "store/contacts.h"
#include "store/purchases.h"
#include "store/threads.h"

namespace velmio {

// ---- the real steps ----

Result<std::uint64_t> NewMailPipeline::run_rules(Engine& engine, const Account& account, std::int64_t now) {
  return engine::run_rules(engine, account, now);
}
Result<std::vector<std::string>> NewMailPipeline::left_senders(Engine&, const Account& account) {
  return engine::left_senders(account);
}
Result<void> NewMailPipeline::note_contacts(Engine& engine, std::int64_t account_id) {
  return store::note_contacts(engine.store(), account_id);
}
Result<void> NewMailPipeline::train_from_mail(Engine&, std::int64_t account_id) {
  return engine::train_from_mail(account_id);
}
Result<std::uint64_t> NewMailPipeline::check_new_mail(Engine& engine, const Account& account) {
  return engine::check_new_mail(engine.store(), account);
}
Result<std::uint64_t> NewMailPipeline::prioritise_mail(Engine&, const Account& account) {
  return engine::prioritise_mail(account);
}
Result<void> NewMailPipeline::sort_purchases(Engine& engine) {
  return store::sort_purchases(engine.store(), purchases::is_purchase);
}
std::shared_ptr<CloudPaidAi> NewMailPipeline::paid_ai(Engine&) { return engine::paid_ai(); }
Result<void> NewMailPipeline::ai_sort_mail(Engine&, const Account& account, const CloudPaidAi& service) {
  return engine::ai_sort_mail(account, service);
}
Result<Json> NewMailPipeline::bulk_threads(Engine& engine, const std::vector<BulkThread>& threads,
                                           std::string_view action, const std::optional<std::string>& to) {
  // An empty list is done whatever the word; any other list needs a known action.
  if (threads.empty()) return actions::to_json(actions::BulkDone{});
  const std::optional<actions::BulkAction> known = actions::bulk_action(action);
  if (!known) return fail(CoreError::bad_request());
  MailAccess& mail = engine.mail();
  auto done = actions::bulk_threads(
      engine.store(), [&mail](std::int64_t account_id) { return mail.connect(account_id); }, threads, *known, to);
  if (!done) return fail(done.error());
  return actions::to_json(*done);
}
Result<std::vector<NewMail>> NewMailPipeline::keep_alertable(Engine& engine, std::int64_t account_id,
                                                             const std::vector<NewMail>& mail) {
  return engine::keep_alertable(engine.store(), account_id, mail);
}
Result<void> NewMailPipeline::send_alerts(Engine& engine, const Account& account, const std::vector<NewMail>& mail,
                                          bool quiet) {
  return engine::send_alerts(engine.store(), engine.host().alert_sender, account, mail, quiet);
}
Result<AiCredential> NewMailPipeline::ai_key_for(Engine& engine, std::string_view feature) {
  return engine::ai_key_for(engine.store(), feature);
}
Result<std::vector<std::string>> NewMailPipeline::write_short_replies(Engine&, const AiCredential& key,
                                                                      std::int64_t message_id) {
  return engine::write_short_replies(key, message_id);
}

// ---- the order and the failure rules ----

Result<void> Engine::act_on_new_mail(const Account& account, SyncStats& stats, bool quiet_now) {
  {
    const std::shared_ptr<std::mutex> gate = inbox_gate(account.id);
    const std::lock_guard<std::mutex> hold(*gate);

    if (auto acted = pipeline().run_rules(*this, account, store::now_seconds()); acted) {
      stats.filtered = *acted;
    } else {
      stats.errors.push_back(acted.error().message());
    }
    if (auto filtered = engine::run_filters(*this, account); filtered) {
      stats.filtered += *filtered;
    } else {
      stats.errors.push_back(filtered.error().message());
    }
  }

  if (!stats.new_mail.empty() && host_.new_mail_listener) host_.new_mail_listener(account.id);

  auto alertable = pipeline().keep_alertable(*this, account.id, stats.new_mail);
  if (!alertable) return fail(alertable.error());
  if (auto sent = pipeline().send_alerts(*this, account, *alertable, quiet_now); !sent) return fail(sent.error());

  engine::write_quick_replies_ahead(*this, account);
  return {};
}

}  // namespace velmio
