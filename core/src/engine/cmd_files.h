// The commands of message sources, attachments and saved files: their argument records, the
// field tables (cmd_files.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "engine/cmd_mailbox.h"
#include "model/model.h"
#include "model/read.h"

namespace velmio {

struct Services;

struct SaveAttachment {
  std::int64_t message_id = 0;
  std::uint32_t part = 0;
};

struct SavedFile {
  std::string path;
  bool open = false;
};

const std::array<rd::Field<SaveAttachment>, 2>& record_fields(SaveAttachment*);
const std::array<rd::Field<SavedFile>, 2>& record_fields(SavedFile*);

namespace engine::cmd {

Result<Json> message_source(const Services& s, MessageArg a);
Result<Json> save_original(const Services& s, MessageArg a);
Result<Json> attachment_preview(const Services& s, SaveAttachment a);
Result<Json> save_attachment(const Services& s, SaveAttachment a);
Result<Json> use_saved_file(const Services& s, SavedFile a);

}  // namespace engine::cmd
}  // namespace velmio
