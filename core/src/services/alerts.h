// The single notifications that are no new mail: a team event (a conversation handed over, a
// mention in a note) or an AI app's send waiting for approval. Here, below every feature that
// raises one, so the team feed and the new-mail pipeline share the one rule. Any thread.
#pragma once

#include <string_view>

#include "base/error.h"
#include "services/hooks.h"

namespace velmio {

class Store;

// One notification through the host's alert hook, when a hook is installed and "alerts" is on,
// with sound when "alert_sound" is on; quiet hours do not apply. The texts go to the hook as
// plain text. A settings error is returned.
[[nodiscard]] Result<void> send_team_alert(const Store& store, const AlertSender& sender, std::string_view title,
                                           std::string_view body);

}  // namespace velmio
