// Mail waiting for the rules.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"
#include "store/mail.h"
#include "store/store.h"

namespace velmio::store {

// The account's mail not yet through the rules (any folder), oldest first, at most `limit`.
[[nodiscard]] Result<std::vector<MailToCheck>> rule_mail_new(const Store& store, std::int64_t account_id,
                                                             std::int64_t limit);
// Marks the messages as through the rules, in one transaction; held inbox mail shows from then
// on. Unknown ids are skipped.
[[nodiscard]] Result<void> mark_rules_done(const Store& store, std::span<const std::int64_t> message_ids);

}  // namespace velmio::store
