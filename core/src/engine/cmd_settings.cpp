// Command handlers of the app settings, the remote-image senders and the privacy figures.
#include "engine/cmd_internal.h"
#include "engine/settings.h"
#include "store/facts.h"
#include "store/settings.h"
#include "store/spam.h"

namespace velmio::engine::cmd {

Result<Json> app_settings(Engine& e) { return engine::app_settings(e.store()); }

Result<Json> set_setting(Engine& e, SettingArg a) { return set_app_setting(e, a.key, a.value); }

Result<Json> set_sender_images(Engine& e, SenderImages a) { return engine::set_sender_images(e, a.address, a.allowed); }

Result<Json> image_senders(Engine& e) {
  auto senders = store::image_senders(e.store());
  if (!senders) return fail(senders.error());
  return Json(*senders);
}

// The answer says only that the call was taken, not whether the message was new to the count.
Result<Json> note_images_held(Engine& e, MessageArg a) {
  if (auto done = store::note_images_held(e.store(), a.message_id); !done) return fail(done.error());
  return Json{{"noted", true}};
}

Result<Json> note_trackers(Engine& e, TrackersArg a) {
  if (auto done = store::note_trackers(e.store(), a.message_id, a.companies); !done) return fail(done.error());
  return Json{{"noted", true}};
}

Result<Json> privacy_stats(Engine& e) {
  auto counts = store::tracker_counts(e.store());
  if (!counts) return fail(counts.error());
  auto held = store::images_held_count(e.store());
  if (!held) return fail(held.error());
  Json trackers = Json::array();
  for (const auto& c : *counts) trackers.push_back(Json{{"company", c.company}, {"seen", c.seen}});
  return Json{{"images_held", *held}, {"trackers", std::move(trackers)}};
}

}  // namespace velmio::engine::cmd
