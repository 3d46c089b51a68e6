// The handlers of the assistant writing features.
#include "writing/commands.h"

#include "mailbox/mailbox.h"
#include "services/services.h"
#include "style/style.h"

namespace velmio::writing::cmd {

namespace {

assist::FetchBody fetch_of(const Services& s) {
  return [&s](std::int64_t message_id) { return mailbox::fetch_body(s.store, s.mail, s.secrets, message_id); };
}

assist::DraftStyle style_of(const Services& s) {
  return [&s](std::string_view credential, std::int64_t account_id) {
    return style::style_for_drafts(s, credential, account_id);
  };
}

}  // namespace

Result<Json> ai_summarize(const Services& s, SummarizeArg a) { return assist::ai_summarize(s, fetch_of(s), a); }
Result<Json> ai_explain(const Services& s, SummarizeArg a) { return assist::ai_explain(s, fetch_of(s), a); }
Result<Translated> ai_translate(const Services& s, TranslateArg a) { return assist::ai_translate(s, fetch_of(s), a); }

Result<WrittenReply> ai_write_reply(const Services& s, WriteReplyArg a) {
  return assist::ai_write_reply(s, fetch_of(s), style_of(s), a);
}

Result<ShortReplies> ai_short_replies(const Services& s, WriteReplyArg a) {
  // The record is shared with "ai_write_reply": only the message is read here.
  return assist::ai_short_replies(s, fetch_of(s), a.message_id);
}

Result<Polished> ai_polish(const Services& s, PolishArg a) { return assist::ai_polish(s, style_of(s), a); }

}  // namespace velmio::writing::cmd
