// The commands of the assistant writing features: summaries, explanations, translation, written
// replies, short replies and polishing. The features live in assist, below the mailbox and the
// writing-style profile; these handlers give them the mailbox's body fetch and, for replies and
// polishing, the profile a draft follows.
#pragma once

#include "assist/polish.h"
#include "assist/short_replies.h"
#include "assist/summaries.h"
#include "assist/translation.h"
#include "assist/written_reply.h"
#include "base/error.h"
#include "model/read.h"

namespace velmio {

struct Services;

namespace writing::cmd {

// "ai_summarize": the conversation's summary, stored or new; null only with saved_only.
Result<Json> ai_summarize(const Services& s, SummarizeArg a);
// "ai_explain": the newest email explained, stored or new; null only with saved_only.
Result<Json> ai_explain(const Services& s, SummarizeArg a);
// "ai_translate": {"text"}, the message translated.
Result<Translated> ai_translate(const Services& s, TranslateArg a);
// "ai_write_reply": the reply written for the message, in the user's voice (style_for_drafts).
Result<WrittenReply> ai_write_reply(const Services& s, WriteReplyArg a);
// "ai_short_replies": {"replies"}, the message's stored short replies, else written and stored.
Result<ShortReplies> ai_short_replies(const Services& s, WriteReplyArg a);
// "ai_polish": {"text"}, the user's text rewritten, in their voice when the account is given.
Result<Polished> ai_polish(const Services& s, PolishArg a);

}  // namespace writing::cmd
}  // namespace velmio
