// Mail rules at work: the rule step of the new-mail pipeline, the rule actions, the account-side
// questions the sync asks (which rules serve an account, whether it has anything for the step),
// the senders whose lists the user left, and the preview and "apply now" of one rule. Any thread;
// the pipeline runs the step behind the account's gate, the commands run beside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "model/rules.h"
#include "newmail/context.h"
#include "newmail/pipeline.h"

namespace velmio {

// One matched message as the rule screens show it: the sender's display name (the address when it
// has none) and the subject, both as stored.
struct RuleSample {
  std::string from;
  std::string subject;
};

// The answer of "rule_preview": how many inbox messages the rule would catch, and up to five of
// them (accounts in order, newest first within each).
struct RulePreview {
  std::int64_t count = 0;
  std::vector<RuleSample> samples;
};

// The answer of "rule_apply_now": how many messages the rule was carried out on.
struct RuleApplied {
  std::int64_t done = 0;
};

namespace newmail {

// How much waiting mail one run of the rule step takes; the rest waits for the next run.
inline constexpr std::int64_t kRuleBatch = 500;
// Mail dated earlier than this before the run is finished without rules and without the AI.
inline constexpr std::int64_t kRuleFresh = 172'800;
// A message without its body is held for it only while dated within this, and while fewer than
// kRuleBodyTries downloads of it were tried.
inline constexpr std::int64_t kRuleBodyWait = 3'600;
inline constexpr std::int64_t kRuleBodyTries = 3;
// The newest inbox messages per account a preview looks at, and the samples it shows.
inline constexpr std::int64_t kPreviewLimit = 20'000;
inline constexpr std::size_t kPreviewSamples = 5;
// Inbox messages read at once by the preview and "apply now".
inline constexpr std::int64_t kRulePage = 1'000;

// A message's sample: the sender's name, else the address, and the subject as stored.
RuleSample rule_sample(const MessageDetail& detail);

// The enabled rules that serve the account, in the order of rules::rules: those without an
// `inbox` and those whose `inbox` is the account's sync id. None, and nothing read, for a team's
// shared inbox. A store failure as it comes.
[[nodiscard]] Result<std::vector<Rule>> rules_for(const Store& store, const Account& account);

// Whether a rule judged by its conditions reads the body (`words`, `not_words` or
// `has_attachment`), so new mail it may catch is worth downloading in full at once.
bool reads_body(const Rule& rule);

// The settings rows recording a left sender: kLeftPrefix + account address + " " + sender.
inline constexpr std::string_view kLeftPrefix = "unsub:";
// What every such row of the account starts with: the prefix, its address lower-cased and a space.
std::string left_prefix(std::string_view account_email);

// The senders the user left from the account whose address is given: every settings row
// "unsub:" + the lower-cased address + " " + sender whose value reads as a Left, as the sender
// (the rest of the key, byte for byte) to the time of leaving. A store failure as it comes.
[[nodiscard]] Result<LeftSenders> left_senders(const Store& store, std::string_view account_email);

// Whether the rule step has anything to do for the account: never for a team's shared inbox;
// otherwise some rule serves it, or else the user left some sender from it. A store failure of
// either lookup counts as finding nothing. Reads the left senders through ctx.steps.
bool has_filters(const Context& ctx, const Account& account);

// The rule step: runs the account's rules, its AI filters and its left senders over its inbox
// mail not yet through them (oldest first, at most kRuleBatch) and carries out the actions in
// groups of equal actions, those that do not move mail first. Every message judged is finished
// (rule_done 1 and its key remembered), except one held for its body and one whose group failed
// for want of a connection ("network", "offline"): those wait for the next run. A group failing
// otherwise finishes its messages and adds its failure's message to `errors`. Answers how many
// messages the groups carried out held (a message in two groups counts twice). The clock is
// ctx's, read once after the rules and the left senders.
[[nodiscard]] Result<std::uint64_t> run_rules(const Context& ctx, const Account& account,
                                              std::vector<std::string>& errors);

// Carries out one rule's actions on messages of the account: the tab and the mute per message
// (the marks published once after all mutes), then one "seen", one "star" and one "move" bulk
// action for the whole list through ctx.steps. The move goes to the bin, else the junk folder,
// else the archive, else the folder named by `move_to` (its path, A-Z compared without case,
// else the one folder so named; none or several: no move). Nothing at all for an empty list. The
// first failure ends it; what was done before stays done.
[[nodiscard]] Result<void> rule_act(const Context& ctx, const Account& account, const RuleThen& then,
                                    const std::vector<RuleMail>& mail);

// How much of the inbox the rule would catch: for each account the rule serves, its newest
// kPreviewLimit inbox messages tested with the conditions; samples read while fewer than
// kPreviewSamples are held (a message whose details fail still counts). An AI filter rule (an
// `ai`, even blank) answers nothing at once. A store failure listing the accounts or reading the
// mail as it comes.
[[nodiscard]] Result<RulePreview> rule_preview(const Store& store, const Rule& rule);

// Carries out the saved rule with this id (byte for byte; enabled or not) on the inbox mail it
// catches in each account it serves, one rule_act per account: for an AI filter the picks among
// the newest inbox messages, otherwise the whole inbox tested with the conditions. NotFound
// "rule" without such a rule; the first failure otherwise, after the accounts before it were
// acted on. Never reads or writes what the rule step remembers.
[[nodiscard]] Result<RuleApplied> rule_apply_now(const Context& ctx, std::string_view id);

}  // namespace newmail
}  // namespace velmio
