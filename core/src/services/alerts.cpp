/*
 * Passes one notification to the host's hook after checking the user's alert settings, and stops
 * quietly when there is no hook or alerts are off.
 */
#include "services/alerts.h"

#include <optional>
#include <string>

#include "classify/alerts.h"
#include "store/settings.h"

namespace velmio {

namespace {

Result<bool> is_on(const Store& store, std::string_view key) {
  auto v = store::effective_setting(store, key);
  if (!v) return fail(v.error());
  return *v == "on";
}

}  // namespace

Result<void> send_team_alert(const Store& store, const AlertSender& sender, std::string_view title,
                             std::string_view body) {
  if (!sender) return {};
  auto on = is_on(store, "alerts");
  if (!on) return fail(on.error());
  if (!*on) return {};
  // Read before the hook is called, so a failure here means no notification was shown.
  auto sound = is_on(store, "alert_sound");
  if (!sound) return fail(sound.error());
  sender(Alert{std::string(title), "", std::string(body), std::nullopt, *sound});
  return {};
}

}  // namespace velmio
