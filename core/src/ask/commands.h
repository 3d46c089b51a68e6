// The Ask commands: their argument and answer records, the field tables (commands.cpp) and the
// handlers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "ask/chat.h"
#include "ask/quick_answer.h"
#include "ask/sources.h"
#include "ask/understand.h"
#include "base/error.h"
#include "mailsearch/commands.h"
#include "model/read.h"

namespace velmio {

struct Services;

// The "search_understand" argument: the sentence as typed, the caller's local date (accepted and
// not read: the engine's clock is the one used) and its offset from UTC in minutes, east positive.
struct UnderstandArg {
  std::string text;
  std::string today;
  std::int64_t utc_offset_minutes = 0;
};

const std::array<rd::Field<UnderstandArg>, 3>& record_fields(UnderstandArg*);
inline std::string_view record_name(UnderstandArg*) { return "UnderstandArg"; }

const std::array<rd::Field<AboutArg>, 2>& record_fields(AboutArg*);
const std::array<rd::Field<AskSourcesArg>, 7>& record_fields(AskSourcesArg*);
inline std::string_view record_name(AboutArg*) { return "AboutArg"; }
inline std::string_view record_name(AskSourcesArg*) { return "AskSourcesArg"; }

const std::array<rd::Field<ChatArg>, 6>& record_fields(ChatArg*);
inline std::string_view record_name(ChatArg*) { return "ChatArg"; }

const std::array<rd::Field<AskArg>, 3>& record_fields(AskArg*);
inline std::string_view record_name(AskArg*) { return "AskArg"; }

namespace ask {
const std::array<rd::Field<SearchUnderstanding>, 3>& record_fields(SearchUnderstanding*);
inline std::string_view record_name(SearchUnderstanding*) { return "SearchUnderstanding"; }
}  // namespace ask

namespace ask::cmd {

// The sentence read at the engine's "now" in the caller's offset (ask::search_understand).
Result<ask::SearchUnderstanding> search_understand(const Services& s, UnderstandArg a);
// The sources of a question (ask::ai_ask_sources).
Result<Json> ai_ask_sources(const Services& s, AskSourcesArg a);
// One answer of the chat from the sources given (ask::ai_chat).
Result<Json> ai_chat(const Services& s, ChatArg a);
// A quick answer from the cloud AI service over the sources given (ask::ai_ask).
Result<Json> ai_ask(const Services& s, AskArg a);

}  // namespace ask::cmd
}  // namespace velmio
