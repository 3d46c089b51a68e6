// The commands of app settings, remote-image senders, the privacy figures and the user's own
// templates: their argument and answer records, the field tables (commands.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mailbox/commands.h"
#include "model/model.h"
#include "model/read.h"
#include "services/args.h"
#include "store/spam.h"

namespace velmio {

struct Services;

struct SettingArg {
  std::string key;
  std::string value;
};

struct SenderImages {
  std::string address;
  bool allowed = false;
};

struct TrackersArg {
  std::int64_t message_id = 0;
  std::vector<std::string> companies;
};

// A template to save: a new one without an id.
struct TemplateArg {
  std::optional<std::string> id;
  std::string name;
  std::string body;
};

// The answers of the template commands: {"id": the template's id}, {"deleted": true}.
struct TemplateSaved {
  std::string id;
};
struct TemplateDeleted {
  bool deleted = true;
};

// The answers: {"saved": true}, {"allowed": the choice stored}, {"noted": true}.
struct SettingSaved {
  bool saved = true;
};
struct ImagesAllowed {
  bool allowed = false;
};
struct Noted {
  bool noted = true;
};

// The answer of "alert_test": the test notification went to the shell's alert hook. Without a hook
// the command fails with kNoAlerts instead.
inline constexpr std::string_view kNoAlerts = "Notifications aren't available yet: this version can't show them.";
struct AlertSent {
  bool sent = false;
};

// The privacy figures: remote images held back, and the tracking companies seen most.
struct PrivacyStats {
  std::int64_t images_held = 0;
  std::vector<store::TrackerCount> trackers;
};

const std::array<rd::Field<SettingArg>, 2>& record_fields(SettingArg*);
const std::array<rd::Field<SenderImages>, 2>& record_fields(SenderImages*);
const std::array<rd::Field<TrackersArg>, 2>& record_fields(TrackersArg*);
const std::array<rd::Field<SettingSaved>, 1>& record_fields(SettingSaved*);
const std::array<rd::Field<ImagesAllowed>, 1>& record_fields(ImagesAllowed*);
const std::array<rd::Field<Noted>, 1>& record_fields(Noted*);
const std::array<rd::Field<PrivacyStats>, 2>& record_fields(PrivacyStats*);
const std::array<rd::Field<AlertSent>, 1>& record_fields(AlertSent*);
const std::array<rd::Field<TemplateArg>, 3>& record_fields(TemplateArg*);
const std::array<rd::Field<TemplateSaved>, 1>& record_fields(TemplateSaved*);
const std::array<rd::Field<TemplateDeleted>, 1>& record_fields(TemplateDeleted*);

// The names the command schema gives the records.
inline std::string_view record_name(SettingArg*) { return "SettingArg"; }
inline std::string_view record_name(SenderImages*) { return "SenderImages"; }
inline std::string_view record_name(TrackersArg*) { return "TrackersArg"; }
inline std::string_view record_name(SettingSaved*) { return "SettingSaved"; }
inline std::string_view record_name(ImagesAllowed*) { return "ImagesAllowed"; }
inline std::string_view record_name(Noted*) { return "Noted"; }
inline std::string_view record_name(PrivacyStats*) { return "PrivacyStats"; }
inline std::string_view record_name(AlertSent*) { return "AlertSent"; }
inline std::string_view record_name(TemplateArg*) { return "TemplateArg"; }
inline std::string_view record_name(TemplateSaved*) { return "TemplateSaved"; }
inline std::string_view record_name(TemplateDeleted*) { return "TemplateDeleted"; }

namespace appsettings::cmd {

Result<std::map<std::string, std::string>> app_settings(const Services& s);
Result<SettingSaved> set_setting(const Services& s, SettingArg a);
Result<ImagesAllowed> set_sender_images(const Services& s, SenderImages a);
Result<std::vector<std::string>> image_senders(const Services& s);
Result<Noted> note_images_held(const Services& s, MessageArg a);
Result<Noted> note_trackers(const Services& s, TrackersArg a);
Result<PrivacyStats> privacy_stats(const Services& s);
Result<AlertSent> alert_test(const Services& s);
Result<Json> my_templates(const Services& s);
Result<TemplateSaved> save_my_template(const Services& s, TemplateArg a);
Result<TemplateDeleted> delete_my_template(const Services& s, TeamIdArg a);

}  // namespace appsettings::cmd
}  // namespace velmio
