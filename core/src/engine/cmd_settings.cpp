// Command handlers of the app settings, the remote-image senders and the privacy figures.
#include "engine/cmd_settings.h"
#include "engine/settings.h"
#include "store/facts.h"
#include "store/settings.h"
#include "store/spam.h"
#include "engine/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

// The pointer parameter is never read: its type alone picks the overload, so a null SettingArg* is
// enough to ask for this table. The array is built on the first call and lives until the program
// ends, so the returned reference stays valid. Its length is deduced from the entries and must
// match the 2 in the return type, so a new field means changing both.
const std::array<rd::Field<SettingArg>, 2>& record_fields(SettingArg*) {
  static const std::array f{
      field<&SettingArg::key>("key", P::Required),
      field<&SettingArg::value>("value", P::Required),
  };
  return f;
}

const std::array<rd::Field<SenderImages>, 2>& record_fields(SenderImages*) {
  static const std::array f{
      field<&SenderImages::address>("address", P::Required),
      field<&SenderImages::allowed>("allowed", P::Required),
  };
  return f;
}

// Both fields are required, so the defaults in the struct do not stand in for a field the caller
// left out.
const std::array<rd::Field<TrackersArg>, 2>& record_fields(TrackersArg*) {
  static const std::array f{
      field<&TrackersArg::message_id>("message_id", P::Required),
      field<&TrackersArg::companies>("companies", P::Required),
  };
  return f;
}

}  // namespace velmio

namespace velmio::engine::cmd {

// The engine:: prefix is needed because this handler has the same name and would otherwise hide
// the function it forwards to.
Result<Json> app_settings(const Services& s) { return engine::app_settings(s.store); }

Result<Json> set_setting(const Services& s, SettingArg a) { return set_app_setting(s.store, a.key, a.value); }

Result<Json> set_sender_images(const Services& s, SenderImages a) { return engine::set_sender_images(s.store, a.address, a.allowed); }

Result<Json> image_senders(const Services& s) {
  auto senders = store::image_senders(s.store);
  if (!senders) return fail(senders.error());
  return Json(*senders);
}

// The answer says only that the call was taken, not whether the message was new to the count.
Result<Json> note_images_held(const Services& s, MessageArg a) {
  if (auto done = store::note_images_held(s.store, a.message_id); !done) return fail(done.error());
  return Json{{"noted", true}};
}

// Companies are passed on as given, duplicates included, and the reply is the same whatever the
// list holds.
Result<Json> note_trackers(const Services& s, TrackersArg a) {
  if (auto done = store::note_trackers(s.store, a.message_id, a.companies); !done) return fail(done.error());
  return Json{{"noted", true}};
}

// Both figures must be read before a reply is built; if either read fails its error is the answer,
// so the caller never gets half of the figures.
Result<Json> privacy_stats(const Services& s) {
  auto counts = store::tracker_counts(s.store);
  if (!counts) return fail(counts.error());
  auto held = store::images_held_count(s.store);
  if (!held) return fail(held.error());
  // Starting from an explicit array makes an empty count list answer [] and not null.
  Json trackers = Json::array();
  for (const auto& c : *counts) trackers.push_back(Json{{"company", c.company}, {"seen", c.seen}});
  return Json{{"images_held", *held}, {"trackers", std::move(trackers)}};
}

}  // namespace velmio::engine::cmd
