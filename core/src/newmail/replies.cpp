// Short replies written ahead of time for new mail that needs the user.
//
// The step passes the "ai_replies" gate and the inbox's read rule; the short-reply writer itself
// is not in this build, so each message stays waiting for it.
#include "newmail/replies.h"

#include "assist/material.h"
#include "store/sorting.h"

namespace velmio::newmail {

namespace {

// How many messages one run writes replies for.
constexpr std::int64_t kRepliesAhead = 3;

// AI failures that mean "this message will not get replies": an empty list is stored so it is
// not tried again. Any other failure leaves it for the next run.
bool gives_up_on_message(const CoreError& e) {
  if (e.kind() != CoreError::Kind::Ai) return false;
  const std::string code = e.code();
  return code == "ai_off" || code == "ai_failed" || code == "ai_blocked";
}

}  // namespace

Result<std::vector<std::string>> write_short_replies(const std::string&, std::int64_t) {
  // Not an AI failure: the message stays waiting for the writer instead of being marked done.
  return fail(CoreError::invalid("Short replies aren't available in this version."));
}

void write_quick_replies_ahead(const Context& ctx, const Account& account) {
  const Store& store = ctx.store;
  auto key = ctx.steps.ai_key_for(ctx, "ai_replies");
  if (!key) return;
  if (!assist::ai_may_read(account, "inbox", "")) return;
  auto waiting = store::mail_needing_quick_replies(store, account.id, kRepliesAhead);
  if (!waiting) return;
  for (std::int64_t message_id : *waiting) {
    auto replies = ctx.steps.write_short_replies(ctx, *key, message_id);
    if (!replies) {
      if (!gives_up_on_message(replies.error())) return;
      if (!store::save_quick_replies(store, message_id, {})) return;
      continue;
    }
    if (!store::save_quick_replies(store, message_id, *replies)) return;
  }
}

}  // namespace velmio::newmail
