// The handlers of the assistant writing features.
#include "writing/commands.h"

#include "mailbox/mailbox.h"
#include "services/services.h"

namespace velmio::writing::cmd {

namespace {

assist::FetchBody fetch_of(const Services& s) {
  return [&s](std::int64_t message_id) { return mailbox::fetch_body(s.store, s.mail, s.secrets, message_id); };
}

}  // namespace

Result<Json> ai_summarize(const Services& s, SummarizeArg a) { return assist::ai_summarize(s, fetch_of(s), a); }
Result<Json> ai_explain(const Services& s, SummarizeArg a) { return assist::ai_explain(s, fetch_of(s), a); }
Result<Translated> ai_translate(const Services& s, TranslateArg a) { return assist::ai_translate(s, fetch_of(s), a); }

}  // namespace velmio::writing::cmd
