// The chat's small records and the two texts it reads or writes itself: an earlier turn of the
// chat and the search plan the Ask screen sends back with each question (both read inside the
// "ai_chat" argument record), what the chat takes from a model's reply, and the date line of an
// email in the chat's material.
//
// The reply reader is lenient on purpose: models asked for a JSON object sometimes answer in plain
// words, name the answer under another key or give ids as texts, and a usable answer should not be
// lost for that. What does not fit is skipped piece by piece; only a reply with no answer at all
// gives nothing.
//
// Pure: no store, no model, no failure; the zone a date is written in is handed in. Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/read.h"
#include "question/zone.h"

namespace velmio::assist {

// One earlier turn of a chat: "user" for the user's questions, anything else for the answers.
// Read from {"role", "text"} (both required) or from an array of exactly these two texts.
struct ChatTurn {
  std::string role;
  std::string text;
  bool operator==(const ChatTurn&) const = default;
};

// The search plan that found a chat's sources: its words, its kind ("count", "plan", "catch_up"
// are the ones the chat looks at) and how many conversations matched. Read from an object or an
// array of up to three elements in this order; every field defaults, null reads as no kind and no
// total.
struct ChatPlan {
  std::vector<std::string> words;
  std::optional<std::string> kind;
  std::optional<std::uint64_t> total;
  bool operator==(const ChatPlan&) const = default;
};

const std::array<rd::Field<ChatTurn>, 2>& record_fields(ChatTurn*);
const std::array<rd::Field<ChatPlan>, 3>& record_fields(ChatPlan*);
inline std::string_view record_name(ChatTurn*) { return "ChatTurn"; }
inline std::string_view record_name(ChatPlan*) { return "ChatPlan"; }

// What the chat takes from a model's reply.
struct ChatReply {
  struct Point {
    std::string text;               // trimmed, not empty
    std::vector<std::int64_t> ids;  // as the reply gives them
    bool operator==(const Point&) const = default;
  };
  std::string answer;  // trimmed, never empty
  std::vector<Point> points;
  std::vector<std::int64_t> key_ids;
  std::vector<std::string> suggestions;  // trimmed, none empty
  bool operator==(const ChatReply&) const = default;
};

// The reply read: the text cut out of a code fence (ai::without_code_fence) and trimmed, then
//   - not JSON: nothing when it is empty or begins with "{" (an object cut off), else the whole
//     text as the answer with empty lists (a model that answered in plain words);
//   - JSON: the first of "answer", "text", "reply" and "summary" that is a text with something
//     besides white space, trimmed (nothing when none is, or the value is not an object); the
//     points of "points" (a text, or an object's "text" with its "ids"; an empty or missing text
//     skips the point); "key_ids"; the non-blank texts of "suggestions", trimmed.
// An id is a JSON integer within the signed 64-bit range or a text that, trimmed, is a signed
// decimal within it ("+" allowed); anything else is skipped on its own.
std::optional<ChatReply> read_chat_reply(std::string_view reply);

// "2025-03-07 17:05 (5:05 PM)": the time in the zone as year-month-day, the 24-hour clock, and in
// brackets the 12-hour clock with its hour unpadded and AM or PM. A time whose local date has no
// four-digit year (or lies beyond what 64 bits hold once the offset is added) falls back to its
// UTC day, "YYYY-MM-DD" (assist::day_text).
std::string when_text(std::int64_t unix_seconds, const question::Zone& local);

}  // namespace velmio::assist
