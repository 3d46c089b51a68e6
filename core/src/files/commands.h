// The commands of message sources, attachments and saved files: their argument and answer
// records, the field tables (commands.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "files/files.h"
#include "mailbox/commands.h"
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

// A message's source as the source view shows it: its authentication facts, the text (cut to
// files::kSourceShownBytes) and whether it was cut.
struct MessageSource {
  std::optional<std::string> message_id;
  std::optional<std::string> spf;
  std::optional<std::string> dkim;
  std::optional<std::string> dmarc;
  std::string text;
  bool cut_short = false;
};

// The answer of "use_saved_file": {"ok": true}.
struct FileUsed {
  bool ok = true;
};

const std::array<rd::Field<SaveAttachment>, 2>& record_fields(SaveAttachment*);
const std::array<rd::Field<SavedFile>, 2>& record_fields(SavedFile*);
const std::array<rd::Field<MessageSource>, 6>& record_fields(MessageSource*);
const std::array<rd::Field<FileUsed>, 1>& record_fields(FileUsed*);

// The names the command schema gives the records.
inline std::string_view record_name(SaveAttachment*) { return "SaveAttachment"; }
inline std::string_view record_name(SavedFile*) { return "SavedFile"; }
inline std::string_view record_name(MessageSource*) { return "MessageSource"; }
inline std::string_view record_name(FileUsed*) { return "FileUsed"; }

namespace files::cmd {

Result<MessageSource> message_source(const Services& s, MessageArg a);
Result<files::Saved> save_original(const Services& s, MessageArg a);
Result<files::Preview> attachment_preview(const Services& s, SaveAttachment a);
Result<files::Saved> save_attachment(const Services& s, SaveAttachment a);
Result<FileUsed> use_saved_file(const Services& s, SavedFile a);

}  // namespace files::cmd
}  // namespace velmio
