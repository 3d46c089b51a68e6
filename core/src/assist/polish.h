// Polishing what the user writes: the text of a draft rewritten in one of five ways (spelling
// fixed, shorter, more formal, friendlier, or a whole email written from notes), in the voice of
// the account it is written from when that account's writing-style profile can be had. It reads
// no mail: the user's own text is the whole user text, sent as it is (it is theirs, not outside
// material to make harmless). Nothing is stored, though asking for the profile may make one.
//
// Failures, in the order they are tested: the gate's "ai_off" and "ai_key" ("ai_replies");
// "invalid" "Write something first." for a text that is only white space; "invalid" "Bad
// request." for a `how` outside the five; the model's failure as it is; "ai_failed" for an answer
// that does not read as Polished. A profile that cannot be had only leaves the style out.
// Threads: any, several at once.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "assist/writing.h"
#include "base/error.h"
#include "model/read.h"

namespace velmio {

struct Services;

// The arguments of "ai_polish".
struct PolishArg {
  std::string text;
  std::string how;
  std::optional<std::int64_t> account_id;  // whose writing-style profile shapes the text
};

// The model's answer and the command's: the new text, untrimmed. Read like Translated: an object
// whose "text" is a string (other keys skipped, a repeated "text" unreadable) or an array holding
// exactly that one string.
struct Polished {
  std::string text;
};

const std::array<rd::Field<PolishArg>, 3>& record_fields(PolishArg*);
const std::array<rd::Field<Polished>, 1>& record_fields(Polished*);
inline std::string_view record_name(PolishArg*) { return "PolishArg"; }
inline std::string_view record_name(Polished*) { return "Polished"; }

namespace assist {

// The longest part of the user's text that is sent, in characters.
inline constexpr std::size_t kMaxPolishedChars = 12'000;

// The instruction sentence of a way of rewriting ("fix", "shorter", "formal", "friendly",
// "write", exactly); none for anything else.
std::optional<std::string_view> polish_instruction(std::string_view how);

// The system prompt: the opening, the instruction, the style part (empty, or " Match how this
// person writes: " and the profile), the shared safety paragraph and the closing rules.
std::string polish_prompt(std::string_view instruction, std::string_view style_part);
const nlohmann::json& polish_schema();

[[nodiscard]] Result<Polished> ai_polish(const Services& services, const DraftStyle& style, const PolishArg& arg);

}  // namespace assist
}  // namespace velmio
