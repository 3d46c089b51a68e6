// Quick answers from the maker's cloud AI service: the messages the Ask sources found for a
// question go to the service, which writes a one-line headline and short items (a title and a
// value, such as an amount), each tied to one of the messages sent. The items are not checked
// against their sources: they are only tied back to the messages, newest first.
//
// Gated by the setting "ai_chat", then a question with something in it, then a cloud service (no
// session: CoreError::Cloud "signed_out", before any message is read and with nothing sent).
// Only what the AI may read is sent (assist::source_for_ai); calendar events (negative ids) are
// never sent. Every error of loading a message (a message deleted since: "not_found") and of the
// service ends the command unchanged. Nothing is stored.
//
// Runs on the calling thread, which waits for the service; any thread, several at once.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmio {

struct Services;

// The "ai_ask" argument: the question as typed, the found sources in their order (messages by
// id, events by their id negated) and the language to answer in.
struct AskArg {
  std::string question;
  std::vector<std::int64_t> ids;
  std::optional<std::string> language;
};

}  // namespace velmio

namespace velmio::ask {

// Entries of "ids" looked at, each one using a place whether it is sent or skipped.
inline constexpr std::size_t kQuickAnswerPlaces = 12;
// Characters of a message's plain text sent.
inline constexpr std::size_t kQuickAnswerChars = 900;
inline constexpr std::string_view kNothingToAnswer = "I couldn't find any email about that.";

// Sorts answer items by their "date" (an integer; anything else counts as 0), newest first,
// keeping the given order among equal dates.
void newest_first(std::vector<nlohmann::json>& items);

// {"headline", "items"}: each item a copy of its message's source item with "title" and "value"
// set. With nothing to send, the fixed headline and no items, without asking the service.
[[nodiscard]] Result<nlohmann::json> ai_ask(const Services& services, const AskArg& arg);

}  // namespace velmio::ask
