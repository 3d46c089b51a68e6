// A question of the Ask screen's chat answered from the sources the screen found for it
// ("ai_ask_sources") and from nothing else. Each source is loaded again through what the AI may
// read, cut to a passage around the question's words and packed as an email or event element;
// the smart model answers under a fixed schema; every number, date, code and address of the
// answer that no source holds is taken out and listed before the answer, its points, the emails
// worth opening and the sources to show go back. A question the sources cannot answer comes back
// marked not found.
//
// On the on-device model (credential "on-device") fewer and shorter sources go, and a question
// that is not a count is answered in two steps: one short note per source, one after another,
// then one answer from the notes alone. A count goes in one request with the number given.
//
// Gated by the setting "ai_chat", then a question with something in it, then a credential.
// Every error of loading a source (a message deleted since: "not_found") and of the model
// request ends the command unchanged; an answer that cannot be read is "ai_failed". Nothing is
// stored; the chat's history lives in the front end and comes back with every question.
//
// Runs on the calling thread, which waits for the model; any thread, several at once, no lock
// held across a request.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ask/chat_reply.h"
#include "ask/check.h"
#include "base/error.h"

namespace velmio {

struct Services;

// The "ai_chat" argument: the question as typed, the earlier turns oldest first, the found
// sources most relevant first (messages by id, events by their id negated), those of them found
// only through related words, the language to answer in and the plan that found them.
struct ChatArg {
  std::string question;
  std::vector<assist::ChatTurn> history;
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> related;
  std::optional<std::string> language;
  assist::ChatPlan plan;
};

}  // namespace velmio

namespace velmio::ask {

// What one request may send, fixed by the credential and whether the question is a count.
struct ChatLimits {
  std::size_t entries = 0;        // entries of "ids" looked at
  std::size_t passage_chars = 0;  // 0: no passage at all
  std::size_t turns = 0;          // earlier turns sent
  std::size_t turn_chars = 0;     // characters kept of each
};
ChatLimits chat_limits(bool on_device, bool counting);

// The notes of the on-device flow: one block per source that got a note, in loading order, and
// the (id, note) pairs behind them, each note trimmed.
struct ChatNotes {
  std::string text;
  std::vector<std::pair<std::int64_t, std::string>> list;
};

// One on-device request per source of `material` (id, material text) in its order, each waiting
// for the one before, under the note text of the plan's kind ("plan" and "catch_up": catching up;
// any other or none: asking about). A request that fails, or whose answer is not JSON, has no
// text "note" or only white space there, costs that source its note and nothing else.
ChatNotes notes_on_device(const Services& services, std::string_view question, std::span<const Source> material,
                          const std::optional<std::string>& kind);

// {"answer", "count", "not_found", "removed", "partial", "points", "key", "sources",
// "suggestions"}; with no source loadable, {"answer": "", "not_found": true, "partial": false}
// and empty lists, without "count" and without asking a model.
[[nodiscard]] Result<nlohmann::json> ai_chat(const Services& services, const ChatArg& arg);

}  // namespace velmio::ask
