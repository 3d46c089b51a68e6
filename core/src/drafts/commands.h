// The commands of drafts: their argument and answer records, the field tables (commands.cpp)
// and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mailbox/commands.h"
#include "model/model.h"
#include "model/read.h"

namespace velmio {

struct Services;

struct DraftArg {
  std::int64_t id = 0;
};

struct NewDraft {
  std::int64_t account_id = 0;
  std::string mode;
  std::optional<std::int64_t> message_id;
  std::optional<std::string> date_text;
};

struct SaveDraft {
  std::int64_t id = 0;
  std::int64_t account_id = 0;
  std::string from_address;
  std::vector<Addr> to;
  std::vector<Addr> cc;
  std::vector<Addr> bcc;
  std::string subject;
  std::string html;
  std::string text;
  std::optional<bool> encrypt;
  std::optional<bool> sign;
  bool allow_plain = false;
};

struct AddAttachment {
  std::int64_t id = 0;
  std::string name;
  std::string mime;
  std::string data;  // the file's bytes in base64
};

struct RemoveAttachment {
  std::int64_t id = 0;
  std::string attachment_id;
};

// The answer of "draft_discard": {"discarded": true}.
struct DraftDiscarded {
  bool discarded = true;
};

const std::array<rd::Field<DraftArg>, 1>& record_fields(DraftArg*);
const std::array<rd::Field<NewDraft>, 4>& record_fields(NewDraft*);
const std::array<rd::Field<SaveDraft>, 12>& record_fields(SaveDraft*);
const std::array<rd::Field<AddAttachment>, 4>& record_fields(AddAttachment*);
const std::array<rd::Field<RemoveAttachment>, 2>& record_fields(RemoveAttachment*);
const std::array<rd::Field<DraftDiscarded>, 1>& record_fields(DraftDiscarded*);

// The names the command schema gives the records.
inline std::string_view record_name(DraftArg*) { return "DraftArg"; }
inline std::string_view record_name(NewDraft*) { return "NewDraft"; }
inline std::string_view record_name(SaveDraft*) { return "SaveDraft"; }
inline std::string_view record_name(AddAttachment*) { return "AddAttachment"; }
inline std::string_view record_name(RemoveAttachment*) { return "RemoveAttachment"; }
inline std::string_view record_name(DraftDiscarded*) { return "DraftDiscarded"; }

namespace drafts::cmd {

Result<Draft> draft_get(const Services& s, DraftArg a);
Result<std::vector<Draft>> draft_list(const Services& s);
// The new draft, then its team steps (drafts.h); an error there is the answer and the
// draft stays.
Result<Draft> draft_new(const Services& s, NewDraft a);
Result<Draft> draft_save(const Services& s, SaveDraft a);
Result<DraftDiscarded> draft_discard(const Services& s, DraftArg a);
Result<Draft> draft_add_attachment(const Services& s, AddAttachment a);
Result<Draft> draft_remove_attachment(const Services& s, RemoveAttachment a);
// The local draft of a message in a Drafts folder (server_drafts.h).
Result<Draft> draft_from_message(const Services& s, MessageArg a);

}  // namespace drafts::cmd
}  // namespace velmio
