// Prioritising new mail: the "needs you" rules run over an account's undecided inbox mail, the
// user's choice for a sender, and the user's own addresses the rules compare with.
//
// Any thread. Store errors end a run with the store's CoreError; the decisions written before
// stay. A run for one account and the sender command may run side by side: the last writer of a
// message's group wins.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::newmail {

// The user's own addresses: every account's address and aliases plus `account`'s address,
// lower-cased in full. An account list that cannot be read counts as empty.
std::set<std::string> my_addresses(const Store& store, const Account& account);

// Decides the account's waiting inbox mail at `now` (Unix seconds): retires "May need action"
// notices older than 3 days, marks undecided mail older than 60 days done, then decides at most
// 500 waiting messages, newest first. Answers the notices retired, plus the messages whose stored
// group changed, plus the earlier pitches quieted.
[[nodiscard]] Result<std::uint64_t> prioritise_mail(const Store& store, const Account& account, std::int64_t now);

// The user's group for a sender ("needs_you", "good_to_know", "rest", or "" to forget it; anything
// else is Invalid "Bad request."), kept as the setting "priority:" plus the trimmed, lower-cased
// address; then the sender's mail of the last 60 days is decided again for every account in the
// user's order. The first store error ends it.
[[nodiscard]] Result<void> set_sender_priority(const Store& store, std::string_view address, std::string_view group,
                                               std::int64_t now);

}  // namespace velmio::newmail
