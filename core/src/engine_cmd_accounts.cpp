// Command rows of accounts, connections, sync, folders and the app's own state.
#include "alerts.h"
#include "engine_commands.h"

namespace velmio::commands {

void add_account_commands(CommandTable& table) {
  table.add("mail_sign_in_cancel", [](Engine& e, Json&&) -> Result<Json> {
    e.sign_in_cancel().raise();
    return Json{{"cancelled", true}};
  });
  table.add("alert_test", [](Engine& e, Json&&) -> Result<Json> {
    if (e.has_alert_sender()) {
      auto sound = e.setting("alert_sound");
      if (!sound) return fail(sound.error());
      e.alert_sender()(Alert{"Velmio", "", "Notifications are working.", std::nullopt, *sound == "on"});
    }
    return Json{{"sent", true}};
  });
}

}  // namespace velmio::commands
