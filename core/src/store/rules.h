// Mail waiting for the rules, and mail as the rule matcher and the AI filters see it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/rules.h"
#include "store/mail.h"
#include "store/store.h"

namespace velmio::store {

// The account's inbox mail not yet through the rules as RuleMail rows (see rule_mail_where),
// oldest first (date, then id), at most `limit`.
[[nodiscard]] Result<std::vector<RuleMail>> rule_mail_new(const Store& store, std::int64_t account_id,
                                                          std::int64_t limit);

// A message the rule step finished: its row id and its short key (RuleMail::key).
struct Judged {
  std::int64_t id = 0;
  std::string key;
};
// Marks one message as through the rules (rule_done 1, which also lets held inbox mail show),
// then remembers its key in rule_seen so the same mail stored again is never judged again. Two
// statements; when the first fails the second is not run.
[[nodiscard]] Result<void> mark_rule_done(const Store& store, std::int64_t message_id, std::string_view key);
// The same for many messages in one transaction: each one gets both writes, or none does.
// Unknown ids are skipped (their keys are still remembered).
[[nodiscard]] Result<void> mark_rules_done(const Store& store, std::span<const Judged> messages);
// Whether the rule step finished a message with this key before.
[[nodiscard]] Result<bool> rule_already_saw(const Store& store, std::string_view key);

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
// Where a page of the inbox ends, to go on from: the last message's date and id.
struct RuleMailAfter {
  std::int64_t date = 0;
  std::int64_t id = 0;
};
// One page of the account's inbox as RuleMail rows, newest first (date, then id, both
// descending): the messages after `after` in that order (from the newest without one), at most
// `limit`. Reading page by page keeps a large inbox out of memory.
[[nodiscard]] Result<std::vector<RuleMail>> rule_mail_page(const Store& store, std::int64_t account_id,
                                                           std::optional<RuleMailAfter> after, std::int64_t limit);
// The account's inbox messages, newest first, at most `limit` of them.
[[nodiscard]] Result<std::vector<RuleMail>> rule_mail_existing(const Store& store, std::int64_t account_id,
                                                               std::int64_t limit);

}  // namespace velmio::store
