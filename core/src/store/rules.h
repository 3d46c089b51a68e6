// Mail waiting for the rules, and mail as the rule matcher and the AI filters see it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "model/rules.h"
#include "store/mail.h"
#include "store/store.h"

namespace velmio::store {

// The account's mail not yet through the rules (any folder), oldest first, at most `limit`.
[[nodiscard]] Result<std::vector<MailToCheck>> rule_mail_new(const Store& store, std::int64_t account_id,
                                                             std::int64_t limit);
// Marks the messages as through the rules, in one transaction; held inbox mail shows from then
// on. Unknown ids are skipped.
[[nodiscard]] Result<void> mark_rules_done(const Store& store, std::span<const std::int64_t> message_ids);

// The fixed conditions of the rule-mail query, one per kind of caller. A closed set: callers
// never hand the store a piece of SQL, and the account and the limit are always bound.
enum class RuleMailOf {
  Waiting,  // the account's inbox mail not yet through the rules, oldest first (the rule step)
  Newest,   // the account's inbox, newest first (preview, apply now, the AI filters)
};

// The account's inbox mail of the condition as RuleMail rows, at most `limit` (a negative limit
// reads as 0). `from`, `to`, `subject` and `text` are lower-cased in full; `to` is each To and Cc
// entry as its name, a space and its address, joined by ", " (a stored list that does not read
// adds nothing). A column of the wrong type fails the whole query; no partial list is returned.
[[nodiscard]] Result<std::vector<RuleMail>> rule_mail_where(const Store& store, RuleMailOf which,
                                                            std::int64_t account_id, std::int64_t limit);
// The account's inbox messages, newest first, at most `limit` of them.
[[nodiscard]] Result<std::vector<RuleMail>> rule_mail_existing(const Store& store, std::int64_t account_id,
                                                               std::int64_t limit);

}  // namespace velmio::store
