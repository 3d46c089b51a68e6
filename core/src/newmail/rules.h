// Mail rules as the sync and the new-mail pipeline reach them. Any thread; the pipeline runs the
// rules behind the account's gate.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "newmail/pipeline.h"
#include "model/model.h"
#include "model/rules.h"

namespace velmio::newmail {

// The enabled rules that apply to the account; none for a team's shared inbox. Rules do not run
// on new mail yet, so the list is always empty.
[[nodiscard]] Result<std::vector<Rule>> rules_for(const Account& account);
// The senders whose newsletters the user left from this account (none are recorded yet).
[[nodiscard]] Result<std::vector<std::string>> left_senders(const Account& account);
// Whether the account has rules that apply to it or newsletters the user left from it (never
// for a team's shared inbox). Reads the left senders through ctx.steps.
[[nodiscard]] Result<bool> has_filters(const Context& ctx, const Account& account);
// Runs the rules over the account's mail not yet through them (oldest first, at most 500) and
// marks each message done, which releases held inbox mail to the lists. Answers how many
// messages a rule acted on. Db on a store failure (nothing is marked then).
[[nodiscard]] Result<std::uint64_t> run_rules(const Context& ctx, const Account& account, std::int64_t now);

}  // namespace velmio::newmail
