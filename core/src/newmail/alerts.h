// New-mail notifications: which new mail may raise one, and raising them through the host's
// alert hook under the user's alert settings; and the single notifications of team events and
// of mail that outside AI apps want to send. Any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "services/alerts.h"
#include "services/hooks.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::newmail {

// The new mail that may raise a notification: with a Message-ID and a spam verdict that is not
// spam, not muted, not held by the screener. Fills `preview` and `needs_you` of those kept.
[[nodiscard]] Result<std::vector<NewMail>> keep_alertable(const Store& store, std::int64_t account_id,
                                                          const std::vector<NewMail>& mail);
// Raises the notifications of one batch through the host's alert hook (nothing without one):
// mail from the account's own address or aliases is left out, the alert settings are read once
// and alerts::choose_alerts picks what to show, none while `quiet_now` (the user's quiet hours,
// worked out by the front end). A settings error ends it before any alert is raised.
[[nodiscard]] Result<void> send_alerts(const Store& store, const AlertSender& sender, const Account& account,
                                       const std::vector<NewMail>& mail, bool quiet_now);
// The single notification of a team event or an AI app's send (services/alerts.h).
using velmio::send_team_alert;

}  // namespace velmio::newmail
