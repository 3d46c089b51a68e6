// Drafts made from what a mail server holds: a draft message found in a Drafts folder turned
// into a local draft, and the file names its attachments are shown under; and which local drafts
// are worth a copy there. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>

#include "files/file_names.h"
#include "model/derived.h"
#include "model/model.h"

namespace velmio::compose {

// The one cleaning of attachment names (files/file_names.h): drafts name their files with it too.
using files::safe_file_name;

// A draft from a message's parsed headers and body: mode "reply" with a parent, "new" without;
// recipients and subject from the headers; the body's text, and its HTML cleaned (a text-only
// body escaped, each line break "<br>"). Id 0; nothing else set.
Draft parse_people_draft(std::optional<std::int64_t> parent_message_id, std::int64_t account_id,
                         const ParsedHeaders& headers, const Body& body);

}  // namespace velmio::compose

namespace velmio::server_drafts {

// Whether the draft deserves a copy in the server's Drafts folder: own text (the quote of a reply
// does not count) or an attachment; a new message also with only a subject or a To recipient.
// A reply or forward without own words, or a message with nothing but Cc or Bcc, is not.
bool worth_saving(const Draft& draft);

}  // namespace velmio::server_drafts
