// Command handlers of the app settings and the remote-image senders.
#include "engine/cmd_internal.h"

namespace velmio::engine::cmd {

Result<Json> app_settings(Engine& e) { return e.app_settings(); }

Result<Json> set_setting(Engine& e, SettingArg a) { return e.set_app_setting(a.key, a.value); }

Result<Json> set_sender_images(Engine& e, SenderImages a) { return e.set_sender_images(a.address, a.allowed); }

Result<Json> image_senders(Engine& e) {
  auto senders = e.store().image_senders();
  if (!senders) return fail(senders.error());
  return Json(*senders);
}

}  // namespace velmio::engine::cmd
