// New-mail notifications: which new mail may raise one, and raising them through the host's
// alert hook under the user's alert settings. Any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "newmail/hooks.h"
#include "model/model.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::newmail {

// The new mail that may raise a notification: with a Message-ID and a spam verdict that is not
// spam, not muted, not held by the screener. Fills `preview` and `needs_you` of those kept.
[[nodiscard]] Result<std::vector<NewMail>> keep_alertable(const Store& store, std::int64_t account_id,
                                                          const std::vector<NewMail>& mail);
// Raises one notification per message through the host's alert sender, following the alert
// settings; nothing when `quiet`, when alerts are off or within quiet hours. A setting that
// cannot be read counts as off; the host's hook cannot fail, so neither does this.
[[nodiscard]] Result<void> send_alerts(const Store& store, const AlertSender& sender, const Account& account,
                                       const std::vector<NewMail>& mail, bool quiet);
// Whether the local hour (0-23) lies in the quiet hours from `start` up to, not including, `end`;
// a window past midnight wraps (22 to 7). Equal hours make an empty window.
bool in_quiet_hours(int hour, int start, int end);

}  // namespace velmio::newmail
