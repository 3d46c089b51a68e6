// The new-mail pipeline's steps behind one interface, the records they hand between them, and
// the run itself (act_on_new_mail). Every step is reached through a NewMailPipeline; the real
// steps are the interface's own (pipeline.cpp), and a test overrides single steps to record their
// order or make them fail.
//
// The steps belong to later features (rules, spam, priority, alerts, AI, mail actions); the
// records here carry only what the pipeline and their current least forms read.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/actions.h"
#include "base/error.h"
#include "model/model.h"
#include "newmail/context.h"
#include "paid/paid.h"
#include "store/mail.h"

namespace velmio {

// The senders one account left the mailing lists of: the sender's address, lower-cased, to the
// Unix time of leaving.
using LeftSenders = std::map<std::string, std::int64_t>;

// The replaceable steps of what happens to new mail. Each virtual step's own body is the real
// step; the order, gating and failure rules live in newmail::act_on_new_mail and the filter step,
// which reach every step through this interface. Steps may run on several threads at once, so a
// subclass keeps its own state thread-safe. The engine owns its pipeline through a shared_ptr,
// which lets an AI request the caller stopped waiting for keep the steps alive until it ends.
class NewMailPipeline : public std::enable_shared_from_this<NewMailPipeline> {
 public:
  virtual ~NewMailPipeline() = default;

  // Runs the rules over the account's inbox mail not yet through them; answers how many were
  // acted on. A group of actions that failed for good adds its failure's message to `errors`.
  [[nodiscard]] virtual Result<std::uint64_t> run_rules(const newmail::Context& ctx, const Account& account,
                                                        std::vector<std::string>& errors);
  // The senders whose mailing lists the user left from this account.
  [[nodiscard]] virtual Result<LeftSenders> left_senders(const newmail::Context& ctx, const Account& account);
  // Publishes the conversation marks to the user's other devices (after the rules muted some).
  [[nodiscard]] virtual Result<void> marks_changed(const newmail::Context& ctx);
  // Notes the senders of the account's new mail as contacts.
  [[nodiscard]] virtual Result<void> note_contacts(const newmail::Context& ctx, std::int64_t account_id);
  // Trains the learned spam words from the account's mail.
  [[nodiscard]] virtual Result<void> train_from_mail(const newmail::Context& ctx, std::int64_t account_id);
  // Gives new inbox mail a spam verdict; answers how many were judged spam.
  [[nodiscard]] virtual Result<std::uint64_t> check_new_mail(const newmail::Context& ctx, const Account& account);
  // The verdict of our own check of one inbox message's DKIM signatures: "pass", "fail" or
  // "none"; an error when the message could not be fetched.
  [[nodiscard]] virtual Result<std::string> check_signature(const newmail::Context& ctx, const Account& account,
                                                            const MailToCheck& mail);
  // Decides the priority group of new inbox mail; answers how many were handled away.
  [[nodiscard]] virtual Result<std::uint64_t> prioritise_mail(const newmail::Context& ctx, const Account& account);
  // Marks purchases among mail not yet looked at.
  [[nodiscard]] virtual Result<void> sort_purchases(const newmail::Context& ctx);
  // The cloud AI service when the user is signed in to it (or the host gave one), else null:
  // the context's, asked afresh for each run.
  virtual std::shared_ptr<const PaidAi> paid_ai(const newmail::Context& ctx);
  // AI sorting and priority of waiting new mail with the cloud service.
  [[nodiscard]] virtual Result<void> ai_sort_mail(const newmail::Context& ctx, const Account& account,
                                                  const PaidAi& service);
  // One action on many conversations (the spam move uses "move").
  [[nodiscard]] virtual Result<Json> bulk_threads(const newmail::Context& ctx, const std::vector<BulkThread>& threads,
                                                  std::string_view action, const std::optional<std::string>& to);
  // The new mail that may raise a notification.
  [[nodiscard]] virtual Result<std::vector<NewMail>> keep_alertable(const newmail::Context& ctx,
                                                                    std::int64_t account_id,
                                                                    const std::vector<NewMail>& mail);
  // Raises the notifications through the host's alert sender.
  [[nodiscard]] virtual Result<void> send_alerts(const newmail::Context& ctx, const Account& account,
                                                 const std::vector<NewMail>& mail, bool quiet);
  // The credential of the AI the user set up, or none: the context's (routing::ai_credential).
  [[nodiscard]] virtual Result<std::optional<std::string>> ai_credential(const newmail::Context& ctx);
  // The AI credential for a feature: "ai_off" "This is turned off in Settings › AI." while the
  // feature's setting is not "on", else ai_credential, whose none is "ai_key" "Connect an AI plan
  // or key in Settings › AI first.".
  [[nodiscard]] virtual Result<std::string> ai_key_for(const newmail::Context& ctx, std::string_view feature);
  // One request with the fast model through `ask` (the context's ask_ai): the system prompt, the
  // user text and the JSON schema the answer must follow. Answers the model's text (meant to hold
  // one JSON object, perhaps in a code fence) or an AI failure; "ai_key" without an AI. Runs on a
  // worker of its own and may outlive its caller, so it takes no context and only values it owns.
  [[nodiscard]] virtual Result<std::string> ask_ai(const newmail::AskAi& ask, const std::string& key,
                                                   const std::string& system, const std::string& user,
                                                   const Json& schema);
  // Up to three short reply texts for one message.
  [[nodiscard]] virtual Result<std::vector<std::string>> write_short_replies(const newmail::Context& ctx,
                                                                             const std::string& key,
                                                                             std::int64_t message_id);
};

namespace newmail {

// What happens to mail after a sync pass stored it: rules and filters behind the account's gate,
// then the listener, notifications and short replies, each step run through ctx.steps.
[[nodiscard]] Result<void> act_on_new_mail(const Context& ctx, const Account& account, SyncStats& stats,
                                           bool quiet_now);

}  // namespace newmail
}  // namespace velmio
