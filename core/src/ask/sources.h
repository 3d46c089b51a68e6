// The first step of every question about the user's mail: the plan of the question (from the
// typed filters, the fast model or the question's own words), a stored fact or a question about
// the assistant itself answered at once, else the sources found and ranked on this computer, as
// the Ask screen shows them and sends them on. No answer is written here and nothing is stored.
//
// Gated by the setting "ai_chat" before anything else. Every error of the planning, of a finder,
// of assist::source_for_ai or of the store is the answer unchanged.
//
// Runs on the calling thread, which waits for the model's plan; any thread, several at once.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ask/passage.h"
#include "base/error.h"
#include "search/search.h"

namespace velmio {

struct Services;

// The conversation a question is asked about ("about" of "ai_ask_sources").
struct AboutArg {
  std::int64_t account_id = 0;
  std::string thread_id;
};

// The "ai_ask_sources" argument: the question, the filters already typed, the one account to
// search, "quick" (accepted and not read), the chat's earlier questions oldest first, the
// previous answer's "plan" as sent back (null reads as absent) and the conversation asked about.
struct AskSourcesArg {
  std::string question;
  std::optional<SearchFilters> filters;
  std::optional<std::int64_t> scope;
  bool quick = false;
  std::vector<std::string> previous;
  std::optional<nlohmann::json> previous_plan;
  std::optional<AboutArg> about;
};

}  // namespace velmio

namespace velmio::ask {

// Whether typed filters ask for something: words, similar, from, to, with, a bound, an
// attachment, unread, starred or a folder ("account" and "include_bin" alone do not).
bool asks_for_something(const SearchFilters& filters);

// A passage as a source item: its fields, "related" and "source_type" ("event" for a negative id,
// else "email").
nlohmann::json source_item(const Passage& passage);

// {"kind": "about_itself", ...}, {"kind": "fact", "fact", "sources"} or the found sources with
// "kind", "total", "others", "words" and "plan"; "ai_off" while "ai_chat" is not on, "Ask
// something first." for a blank question, "Say what to look for, like who it's from or what it's
// about." for a plan with nothing to look for.
[[nodiscard]] Result<nlohmann::json> ai_ask_sources(const Services& services, const AskSourcesArg& arg);

}  // namespace velmio::ask
