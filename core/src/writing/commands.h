// The commands of the assistant writing features: summaries, explanations and translation. The
// features live in assist, below the mailbox; these handlers give them the mailbox's body fetch.
#pragma once

#include "assist/summaries.h"
#include "assist/translation.h"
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

}  // namespace writing::cmd
}  // namespace velmio
