// Short replies written ahead of time for new mail that needs the user.
#include "newmail/replies.h"

#include <iostream>
#include <string>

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

// The step's own store failures end it with one line in the log of background steps: nobody is
// waiting for its answer, and the pipeline goes on.
void note_failure(const CoreError& e) {
  // One write, so lines of steps running at once never interleave.
  std::cerr << ("quick replies ahead: " + e.message() + "\n") << std::flush;
}

}  // namespace

void write_quick_replies_ahead(const Context& ctx, const Account& account) {
  const Store& store = ctx.store;
  auto key = ctx.steps.ai_key_for(ctx, "ai_replies");
  if (!key) return;
  if (!assist::ai_may_read(account, "inbox", "")) return;
  auto waiting = store::mail_needing_quick_replies(store, account.id, kRepliesAhead);
  if (!waiting) return note_failure(waiting.error());
  for (std::int64_t message_id : *waiting) {
    auto replies = ctx.steps.write_short_replies(ctx, *key, message_id);
    if (!replies) {
      if (!gives_up_on_message(replies.error())) return;
      if (auto saved = store::save_quick_replies(store, message_id, {}); !saved) return note_failure(saved.error());
      continue;
    }
    if (auto saved = store::save_quick_replies(store, message_id, *replies); !saved) {
      return note_failure(saved.error());
    }
  }
}

}  // namespace velmio::newmail
