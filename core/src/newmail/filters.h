// The filter step of the new-mail pipeline and its real sub-steps: the spam pass, the screener's
// decision, our own signature check, the AI sorting round and the spam move. Any thread; the
// pipeline runs the filters behind the account's gate.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "newmail/pipeline.h"
#include "model/model.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::newmail {

// How many signature checks and AI opinions one spam pass of one account asks for at most.
inline constexpr int kSignatureChecks = 5;
inline constexpr int kAiOpinions = 10;

// The filter step: contacts, word training, spam verdicts, priority, purchase marks, the AI
// round when due and available, the spam move, each sub-step through ctx.steps.
// Answers the sum of the verdict, priority and move counts; the first failing sub-step (a failed
// AI sort excepted, which goes to the setting "ai_last_problem") ends it with its error.
[[nodiscard]] Result<std::uint64_t> run_filters(const Context& ctx, const Account& account);
// The spam pass: files the account's bulk mail into tabs, then gives up to 500 of its new inbox
// messages their verdicts, newest first (the block list, the screener, trusted senders, the word
// model and the heuristic check, then for borderline mail our own signature check and the cloud
// AI's opinion). Answers how many messages were taken. The first store error ends it; verdicts
// worked out before it are kept.
[[nodiscard]] Result<std::uint64_t> check_new_mail(const Context& ctx, const Account& account);
// Whether the screener holds a new message from `address` (lower-cased): never for an empty
// address, an exempt sender or a team inbox; else when "screener" is on, the sender was not
// allowed ("screen_ok:") and the account has no other mail that makes the sender known.
[[nodiscard]] Result<bool> should_screen(const Store& store, const Account& account, std::string_view message_key,
                                         std::string_view address, bool exempt);
// Our own signature check of one stored inbox message: fetched by UID over the account's own
// connection (nothing is fetched above the largest body a sync downloads), then verified by the
// signature checker, a child process (newmail/signature.h), with the context's DNS servers.
// "pass", "fail" or "none"; an error when the fetch failed or the checker did not answer.
[[nodiscard]] Result<std::string> check_signature(const Context& ctx, const Account& account,
                                                  const MailToCheck& mail);
// Whether an AI sorting round runs for new mail: yes unless "ai_auto" is "off", then only when
// "ai_sort" is "on". A setting that cannot be read counts as off.
bool ai_round_due(const Store& store);
// AI sorting and priority of up to 20 waiting new inbox messages the AI may read, with the cloud
// service. A failed request marks nothing (the mail is offered again) and is returned.
[[nodiscard]] Result<void> ai_sort_mail(const Context& ctx, const Account& account, const PaidAi& service);
// Moves the account's inbox messages whose verdict calls for it to the junk folder, one message
// each ("spam_mode" "move" widens the set), through the steps' bulk action, and marks each
// verdict acted on; answers the number listed. Errors of the move or the store.
[[nodiscard]] Result<std::uint64_t> move_spam(const Context& ctx, const Account& account);

}  // namespace velmio::newmail
