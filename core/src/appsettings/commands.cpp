// Command handlers of the app settings, the remote-image senders, the privacy figures and the
// user's own templates.
#include "appsettings/commands.h"
#include "appsettings/settings.h"
#include "classify/alerts.h"
#include "services/services.h"
#include "store/facts.h"
#include "store/settings.h"
#include "store/spam.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

// The pointer parameter is never read: its type alone picks the overload. Each table is a
// function-local static, built once on the first call even with several threads calling, so the
// returned reference stays valid for the rest of the run. The array's length is deduced from its
// entries and has to equal the number in the return type, so a field added here needs that number
// raised here and in the header, or the code does not compile.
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

const std::array<rd::Field<TrackersArg>, 2>& record_fields(TrackersArg*) {
  static const std::array f{
      field<&TrackersArg::message_id>("message_id", P::Required),
      field<&TrackersArg::companies>("companies", P::Required),
  };
  return f;
}

const std::array<rd::Field<SettingSaved>, 1>& record_fields(SettingSaved*) {
  static const std::array f{field<&SettingSaved::saved>("saved", P::Required)};
  return f;
}

const std::array<rd::Field<ImagesAllowed>, 1>& record_fields(ImagesAllowed*) {
  static const std::array f{field<&ImagesAllowed::allowed>("allowed", P::Required)};
  return f;
}

const std::array<rd::Field<Noted>, 1>& record_fields(Noted*) {
  static const std::array f{field<&Noted::noted>("noted", P::Required)};
  return f;
}

const std::array<rd::Field<PrivacyStats>, 2>& record_fields(PrivacyStats*) {
  static const std::array f{
      field<&PrivacyStats::images_held>("images_held", P::Required),
      field<&PrivacyStats::trackers>("trackers", P::Required),
  };
  return f;
}

// The id is the one field a caller may leave out. It then stays an empty optional, which
// save_my_template takes as a request for a new template with a fresh id.
const std::array<rd::Field<TemplateArg>, 3>& record_fields(TemplateArg*) {
  static const std::array f{
      field<&TemplateArg::id>("id", P::OptionalDefaulted),
      field<&TemplateArg::name>("name", P::Required),
      field<&TemplateArg::body>("body", P::Required),
  };
  return f;
}

const std::array<rd::Field<TemplateSaved>, 1>& record_fields(TemplateSaved*) {
  static const std::array f{field<&TemplateSaved::id>("id", P::Required)};
  return f;
}

const std::array<rd::Field<TemplateDeleted>, 1>& record_fields(TemplateDeleted*) {
  static const std::array f{field<&TemplateDeleted::deleted>("deleted", P::Required)};
  return f;
}

const std::array<rd::Field<AlertSent>, 1>& record_fields(AlertSent*) {
  static const std::array f{field<&AlertSent::sent>("sent", P::Required)};
  return f;
}

}  // namespace velmio

namespace velmio::appsettings::cmd {

// The namespace has to be spelled out: the plain name would find this handler first, since it
// hides the function of the same name one level up.
Result<std::map<std::string, std::string>> app_settings(const Services& s) { return appsettings::app_settings(s.store); }

// An error does not prove that nothing was stored. The value is written before its side effect and
// the change note run, so a failure in either comes back here with the new value already in place.
Result<SettingSaved> set_setting(const Services& s, SettingArg a) {
  if (auto saved = set_app_setting(s, a.key, a.value); !saved) return fail(saved.error());
  return SettingSaved{};
}

// The answer repeats the choice that was asked for once storing and noting it have succeeded; it
// is not read back from the store.
Result<ImagesAllowed> set_sender_images(const Services& s, SenderImages a) {
  if (auto done = appsettings::set_sender_images(s, a.address, a.allowed); !done) return fail(done.error());
  return ImagesAllowed{a.allowed};
}

Result<std::vector<std::string>> image_senders(const Services& s) { return store::image_senders(s.store); }

// The answer says only that the call was taken, not whether the message was new to the count.
Result<Noted> note_images_held(const Services& s, MessageArg a) {
  if (auto done = store::note_images_held(s.store, a.message_id); !done) return fail(done.error());
  return Noted{};
}

Result<Noted> note_trackers(const Services& s, TrackersArg a) {
  if (auto done = store::note_trackers(s.store, a.message_id, a.companies); !done) return fail(done.error());
  return Noted{};
}

// The two figures come from separate reads, so a write between them may show in one and not the
// other. If either read fails the whole command fails, with no partial figures.
Result<PrivacyStats> privacy_stats(const Services& s) {
  auto counts = store::tracker_counts(s.store);
  if (!counts) return fail(counts.error());
  auto held = store::images_held_count(s.store);
  if (!held) return fail(held.error());
  return PrivacyStats{*held, std::move(*counts)};
}

Result<Json> my_templates(const Services& s) { return appsettings::my_templates(s.store); }

// The answer carries the id actually used, which is how the caller learns the id of a new
// template.
Result<TemplateSaved> save_my_template(const Services& s, TemplateArg a) {
  auto id = appsettings::save_my_template(s, a.id, a.name, a.body);
  if (!id) return fail(id.error());
  return TemplateSaved{std::move(*id)};
}

// Deleting a template that does not exist also answers true, since the delete treats a missing row
// as done.
Result<TemplateDeleted> delete_my_template(const Services& s, TeamIdArg a) {
  if (auto gone = appsettings::delete_my_template(s, a.id); !gone) return fail(gone.error());
  return TemplateDeleted{};
}

Result<AlertSent> alert_test(const Services& s) {
  // Without the shell's alert hook nothing can be shown, and saying "sent" would tell the user a
  // notification went out that never did.
  if (!s.host.alert_sender) return fail(CoreError::invalid(std::string(kNoAlerts)));
  // Read before the hook is called, so a store error is returned with no notification handed over.
  auto sound = store::effective_setting(s.store, "alert_sound");
  if (!sound) return fail(sound.error());
  s.host.alert_sender(Alert{"Velmio", "", "Notifications are working.", std::nullopt, *sound == "on"});
  // Unlike the other fixed answers, this record defaults to false, so success has to be set
  // explicitly.
  return AlertSent{.sent = true};
}

}  // namespace velmio::appsettings::cmd
