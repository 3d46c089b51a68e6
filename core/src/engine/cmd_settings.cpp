// Command handlers of the app settings and the remote-image senders.
#include "engine/cmd_internal.h"
#include "engine/settings.h"
#include "store/settings.h"

namespace velmio::engine::cmd {

Result<Json> app_settings(Engine& e) { return engine::app_settings(e.store()); }

Result<Json> set_setting(Engine& e, SettingArg a) { return set_app_setting(e, a.key, a.value); }

Result<Json> set_sender_images(Engine& e, SenderImages a) { return engine::set_sender_images(e, a.address, a.allowed); }

Result<Json> image_senders(Engine& e) {
  auto senders = store::image_senders(e.store());
  if (!senders) return fail(senders.error());
  return Json(*senders);
}

}  // namespace velmio::engine::cmd
