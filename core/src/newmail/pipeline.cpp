// The new-mail pipeline: what happens to mail after a sync pass stored it.
//
// The rules and filters work on what the store marks as not yet handled (also mail of earlier
// passes), one run per account at a time behind the account's gate: two syncs of one account
// finishing together must not run its rules twice over the same mail. The new-mail list of the
// pass drives only what follows outside the gate: the listener, notifications and short replies.
// Rule and filter failures are reported in the pass's errors and never stop the pipeline; a
// notification failure is the pipeline's failure; short-reply failures are never reported.
#include "newmail/pipeline.h"

#include "actions/actions.h"
#include "ai/errors.h"
#include "assist/material.h"
#include "classify/purchases.h"
#include "imap/connection.h"
#include "newmail/alerts.h"
#include "newmail/filters.h"
#include "newmail/priority.h"
#include "newmail/replies.h"
#include "newmail/rules.h"
#include "newmail/word_model.h"
#include "store/contacts.h"
#include "store/purchases.h"
#include "store/threads.h"

namespace velmio {

// ---- the real steps ----

Result<std::uint64_t> NewMailPipeline::run_rules(const newmail::Context& ctx, const Account& account,
                                                 std::vector<std::string>& errors) {
  return newmail::run_rules(ctx, account, errors);
}
Result<LeftSenders> NewMailPipeline::left_senders(const newmail::Context& ctx, const Account& account) {
  return newmail::left_senders(ctx.store, account.email);
}
Result<void> NewMailPipeline::marks_changed(const newmail::Context& ctx) {
  return ctx.publish_marks ? ctx.publish_marks() : Result<void>{};
}
Result<void> NewMailPipeline::note_contacts(const newmail::Context& ctx, std::int64_t account_id) {
  return store::note_contacts(ctx.store, account_id);
}
Result<void> NewMailPipeline::train_from_mail(const newmail::Context& ctx, std::int64_t account_id) {
  return newmail::train_from_mail(ctx.store, account_id);
}
Result<std::uint64_t> NewMailPipeline::check_new_mail(const newmail::Context& ctx, const Account& account) {
  return newmail::check_new_mail(ctx, account);
}
Result<std::string> NewMailPipeline::check_signature(const newmail::Context& ctx, const Account& account,
                                                     const MailToCheck& mail) {
  return newmail::check_signature(ctx, account, mail);
}
Result<std::uint64_t> NewMailPipeline::prioritise_mail(const newmail::Context& ctx, const Account& account) {
  return newmail::prioritise_mail(ctx.store, account, newmail::now(ctx));
}
Result<void> NewMailPipeline::sort_purchases(const newmail::Context& ctx) {
  auto sorted = store::sort_purchases(ctx.store, purchases::is_purchase);
  if (!sorted) return fail(sorted.error());
  return {};
}
std::shared_ptr<const PaidAi> NewMailPipeline::paid_ai(const newmail::Context& ctx) {
  return ctx.paid_ai ? ctx.paid_ai() : nullptr;
}
Result<void> NewMailPipeline::ai_sort_mail(const newmail::Context& ctx, const Account& account,
                                           const PaidAi& service) {
  return newmail::ai_sort_mail(ctx, account, service);
}
Result<Json> NewMailPipeline::bulk_threads(const newmail::Context& ctx, const std::vector<BulkThread>& threads,
                                           std::string_view action, const std::optional<std::string>& to) {
  // An empty list is done whatever the word; any other list needs a known action.
  if (threads.empty()) return actions::to_json(actions::BulkDone{});
  const std::optional<actions::BulkAction> known = actions::bulk_action(action);
  if (!known) return fail(CoreError::bad_request());
  auto done = actions::bulk_threads(ctx.store, ctx.connect, threads, *known, to);
  if (!done) return fail(done.error());
  return actions::to_json(*done);
}
Result<std::vector<NewMail>> NewMailPipeline::keep_alertable(const newmail::Context& ctx, std::int64_t account_id,
                                                             const std::vector<NewMail>& mail) {
  return newmail::keep_alertable(ctx.store, account_id, mail);
}
Result<void> NewMailPipeline::send_alerts(const newmail::Context& ctx, const Account& account,
                                          const std::vector<NewMail>& mail, bool quiet) {
  return newmail::send_alerts(ctx.store, ctx.alert_sender, account, mail, quiet);
}
Result<std::optional<std::string>> NewMailPipeline::ai_credential(const newmail::Context& ctx) {
  if (!ctx.ai_credential) return std::optional<std::string>{};
  return ctx.ai_credential();
}
Result<std::string> NewMailPipeline::ai_key_for(const newmail::Context& ctx, std::string_view feature) {
  return assist::ai_key_for(ctx.store, feature, [this, &ctx] { return ai_credential(ctx); });
}
Result<std::string> NewMailPipeline::ask_ai(const newmail::AskAi& ask, const std::string& key,
                                            const std::string& system, const std::string& user, const Json& schema) {
  if (!ask) return fail(assist::no_credential());
  return ask(key, system, user, schema);
}
Result<std::vector<std::string>> NewMailPipeline::write_short_replies(const newmail::Context& ctx,
                                                                      const std::string& key,
                                                                      std::int64_t message_id) {
  if (!ctx.write_short_replies) return fail(assist::no_credential());
  return ctx.write_short_replies(key, message_id);
}

// ---- the order and the failure rules ----

namespace newmail {

Result<void> act_on_new_mail(const Context& ctx, const Account& account, SyncStats& stats, bool quiet_now) {
  {
    const std::shared_ptr<std::mutex> gate = ctx.gates.gate(account.id);
    const std::lock_guard<std::mutex> hold(*gate);

    if (auto acted = ctx.steps.run_rules(ctx, account, stats.errors); acted) {
      stats.filtered = *acted;
    } else {
      stats.errors.push_back(acted.error().message());
    }
    // The filters' lesser failures (a signature check that didn't run) join the pass's problems.
    Context filtering = ctx;
    filtering.problems = &stats.errors;
    if (auto filtered = run_filters(filtering, account); filtered) {
      stats.filtered += *filtered;
    } else {
      stats.errors.push_back(filtered.error().message());
    }
  }

  if (!stats.new_mail.empty() && ctx.new_mail_listener) ctx.new_mail_listener(account.id);

  auto alertable = ctx.steps.keep_alertable(ctx, account.id, stats.new_mail);
  if (!alertable) return fail(alertable.error());
  if (auto sent = ctx.steps.send_alerts(ctx, account, *alertable, quiet_now); !sent) return fail(sent.error());

  write_quick_replies_ahead(ctx, account);
  return {};
}

std::int64_t now(const Context& ctx) { return ctx.clock ? ctx.clock() : store::now_seconds(); }

namespace {

std::shared_ptr<std::mutex> gate_of(std::map<std::int64_t, std::shared_ptr<std::mutex>>& gates,
                                    std::int64_t account_id) {
  auto& gate = gates[account_id];
  if (!gate) gate = std::make_shared<std::mutex>();
  return gate;
}

}  // namespace

std::shared_ptr<std::mutex> InboxGates::gate(std::int64_t account_id) {
  std::lock_guard lock(mutex_);
  return gate_of(gates_, account_id);
}

std::shared_ptr<std::mutex> InboxGates::spam_move_gate(std::int64_t account_id) {
  std::lock_guard lock(mutex_);
  return gate_of(spam_moves_, account_id);
}

void InboxGates::note_spam_moved(std::int64_t message_id, std::string message_key) {
  std::lock_guard lock(mutex_);
  moved_.insert_or_assign(message_id, std::move(message_key));
  while (moved_.size() > kMovedKept) moved_.erase(moved_.begin());
}

std::optional<std::string> InboxGates::spam_moved_key(std::int64_t message_id) {
  std::lock_guard lock(mutex_);
  auto it = moved_.find(message_id);
  if (it == moved_.end()) return std::nullopt;
  return it->second;
}

}  // namespace newmail
}  // namespace velmio
