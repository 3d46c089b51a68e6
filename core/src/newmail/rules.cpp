// Mail rules as the sync and the new-mail pipeline reach them.
//
// Rules do not run on new mail yet and no newsletter departures are recorded, so the rule run has
// nothing to match: it still walks the mail waiting for the rules and marks it done, because
// new inbox mail stays held back from the lists until it has been through this step.
#include "newmail/rules.h"

#include "store/rules.h"

namespace velmio::newmail {

namespace {

// How much waiting mail one run takes; the rest waits for the next run.
constexpr std::int64_t kRuleBatch = 500;

}  // namespace

Result<std::vector<Rule>> rules_for(const Account&) { return std::vector<Rule>{}; }

Result<std::vector<std::string>> left_senders(const Account&) {
  return std::vector<std::string>{};
}

Result<bool> has_filters(const Context& ctx, const Account& account) {
  if (account.prefs.team_shared) return false;
  auto rules = rules_for(account);
  if (!rules) return fail(rules.error());
  if (!rules->empty()) return true;
  auto left = ctx.steps.left_senders(ctx, account);
  if (!left) return fail(left.error());
  return !left->empty();
}

Result<std::uint64_t> run_rules(const Context& ctx, const Account& account, std::int64_t) {
  const Store& store = ctx.store;
  auto waiting = store::rule_mail_new(store, account.id, kRuleBatch);
  if (!waiting) return fail(waiting.error());
  if (waiting->empty()) return 0;

  auto rules = rules_for(account);
  if (!rules) return fail(rules.error());
  // A team's shared inbox is not the user's own subscription list.
  std::vector<std::string> left;
  if (!account.prefs.team_shared) {
    auto senders = ctx.steps.left_senders(ctx, account);
    if (!senders) return fail(senders.error());
    left = std::move(*senders);
  }

  // Nothing can match yet (no rules run, and leaving a newsletter records no sender yet), so no
  // message is acted on; every one is marked done so held inbox mail reaches the lists.
  std::vector<std::int64_t> done;
  done.reserve(waiting->size());
  for (const MailToCheck& mail : *waiting) done.push_back(mail.id);
  if (auto marked = store::mark_rules_done(store, done); !marked) return fail(marked.error());
  return 0;
}

}  // namespace velmio::newmail
