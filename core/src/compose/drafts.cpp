/*
 * Builds a local draft from a message's parsed headers and body, and tests whether a local draft
 * holds enough to copy to the server.
 */
#include "compose/drafts.h"

#include "compose/html.h"
#include "base/text.h"

namespace velmio::compose {

Draft parse_people_draft(std::optional<std::int64_t> parent_message_id, std::int64_t account_id,
                         const ParsedHeaders& headers, const Body& body) {
  Draft d;
  d.account_id = account_id;
  d.mode = parent_message_id ? "reply" : "new";
  d.parent_message_id = parent_message_id;
  d.to = headers.to;
  d.cc = headers.cc;
  d.bcc = headers.bcc;
  d.subject = headers.subject;
  d.text = body.text.value_or("");
  if (body.html) {
    d.html = clean_html(*body.html);
  } else {
    // Relies on d.text being set above: a body with neither form yields empty text here.
    d.html = text_as_html(d.text);
  }
  return d;
}

}  // namespace velmio::compose

namespace velmio::server_drafts {

bool worth_saving(const Draft& draft) {
  if (!text::trim(draft.text).empty() || !draft.attachments.empty()) return true;
  // A "reply" holding only a subject gives false, a "new" draft true.
  return draft.mode == "new" && (!text::trim(draft.subject).empty() || !draft.to.empty());
}

}  // namespace velmio::server_drafts
