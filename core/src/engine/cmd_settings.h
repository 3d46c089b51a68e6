// The commands of app settings, remote-image senders and the privacy figures: their argument
// records, the field tables (cmd_settings.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/cmd_mailbox.h"
#include "model/model.h"
#include "model/read.h"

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

const std::array<rd::Field<SettingArg>, 2>& record_fields(SettingArg*);
const std::array<rd::Field<SenderImages>, 2>& record_fields(SenderImages*);
const std::array<rd::Field<TrackersArg>, 2>& record_fields(TrackersArg*);

// The names the command schema gives the argument records.
inline std::string_view record_name(SettingArg*) { return "SettingArg"; }
inline std::string_view record_name(SenderImages*) { return "SenderImages"; }
inline std::string_view record_name(TrackersArg*) { return "TrackersArg"; }

namespace engine::cmd {

Result<Json> app_settings(const Services& s);
Result<Json> set_setting(const Services& s, SettingArg a);
Result<Json> set_sender_images(const Services& s, SenderImages a);
Result<Json> image_senders(const Services& s);
Result<Json> note_images_held(const Services& s, MessageArg a);
Result<Json> note_trackers(const Services& s, TrackersArg a);
Result<Json> privacy_stats(const Services& s);

}  // namespace engine::cmd
}  // namespace velmio
