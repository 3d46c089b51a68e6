// Command rows of the app settings and the remote-image senders.
#include "engine/commands.h"

namespace velmio::commands {

void add_settings_commands(CommandTable& table) {
  table.add("app_settings", [](Engine& e, Json&&) { return e.app_settings(); });
  table.add_with<SettingArg>("set_setting", [](Engine& e, SettingArg a) { return e.set_app_setting(a.key, a.value); });
  table.add_with<SenderImages>("set_sender_images",
                               [](Engine& e, SenderImages a) { return e.set_sender_images(a.address, a.allowed); });
  table.add("image_senders", [](Engine& e, Json&&) -> Result<Json> {
    auto senders = e.store().image_senders();
    if (!senders) return fail(senders.error());
    return Json(*senders);
  });
}

}  // namespace velmio::commands
