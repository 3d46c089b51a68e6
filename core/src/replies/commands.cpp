// The handler of written replies.
#include "replies/commands.h"

#include "mailbox/mailbox.h"
#include "services/services.h"
#include "style/style.h"

namespace velmio::replies::cmd {

Result<WrittenReply> ai_write_reply(const Services& s, WriteReplyArg a) {
  // Both callbacks hold `s` by reference and run inside the call below, so `s` must outlive any
  // copy of them; the body is fetched only if the writer asks for it.
  const assist::FetchBody fetch = [&s](std::int64_t message_id) {
    return mailbox::fetch_body(s.store, s.mail, s.secrets, message_id);
  };
  const assist::DraftStyle style = [&s](std::string_view credential, std::int64_t account_id) {
    return style::style_for_drafts(s, credential, account_id);
  };
  return assist::ai_write_reply(s, fetch, style, a);
}

}  // namespace velmio::replies::cmd
