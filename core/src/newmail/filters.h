// The filter step of the new-mail pipeline and its real sub-steps. Any thread; the pipeline
// runs the filters behind the account's gate.
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "newmail/pipeline.h"
#include "model/model.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::newmail {

// The filter step: contacts, word training, spam verdicts, priority, purchase marks, the AI
// round when due and available, the spam move, each sub-step through ctx.steps.
// Answers the sum of the verdict, priority and move counts; the first failing sub-step (a failed
// AI sort excepted, which goes to the setting "ai_last_problem") ends it with its error.
[[nodiscard]] Result<std::uint64_t> run_filters(const Context& ctx, const Account& account);
// Gives each of the account's new inbox messages awaiting one a spam verdict; answers how many
// were judged spam. Db on a store failure.
[[nodiscard]] Result<std::uint64_t> check_new_mail(const Store& store, const Account& account);
// Whether an AI sorting round runs for new mail: yes unless "ai_auto" is "off", then only when
// "ai_sort" is "on". A setting that cannot be read counts as off.
bool ai_round_due(const Store& store);
// AI sorting and priority of waiting new mail with the cloud service. Not available in this
// build: fails with Invalid.
[[nodiscard]] Result<void> ai_sort_mail(const Account& account, const PaidAi& service);
// Moves the account's inbox mail whose verdict calls for it to the junk folder ("spam_mode"
// "move" widens the set) through the steps' bulk action, and marks each verdict acted on;
// answers the number listed. Errors of the move or the store.
[[nodiscard]] Result<std::uint64_t> move_spam(const Context& ctx, const Account& account);

}  // namespace velmio::newmail
