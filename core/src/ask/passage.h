// Passages: one message or one calendar event reduced to what a model needs to answer a question
// from it and what the user later sees as a numbered source. A message's text is cut to a window
// around the question's words, so a long message costs a bounded number of characters and still
// shows the part that matters; an event becomes three labelled lines and its notes.
//
// Pure: no store, no model, no failure; the zone an event's time is written in is handed in.
// Texts are UTF-8 (ill-formed bytes are read as U+FFFD); lengths and positions are counted in
// Unicode scalar values. Every function may be called from any thread.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "question/zone.h"

namespace velmio::ask {

// One source of an answer. The sign of `id` is the only mark of its kind: a message's id, or
// minus an event's id (so an event's passage id is never positive).
struct Passage {
  std::int64_t id = 0;
  std::int64_t account_id = 0;  // 0 for an event
  std::int64_t folder_id = 0;   // 0 for an event
  std::string thread_id;        // empty for an event
  std::string subject;          // a message's subject, an event's title
  std::string from;             // the sender's name (else address), an event's organizer
  std::int64_t date = 0;        // the message's date, the event's start (Unix seconds)
  std::string text;             // the window of the message's new text, or the event's lines
  bool related = false;         // taken in beside a direct match rather than found itself
  bool operator==(const Passage&) const = default;
};

// The longest text of a message's passage, its marks included.
inline constexpr std::size_t kPassageChars = 1'200;
// The most characters of an event's notes a passage takes.
inline constexpr std::size_t kEventNotesChars = 300;

// A message's passage without text, for list answers: its id, account, folder, conversation,
// subject and date as stored, the sender's name (its address when the name is empty) and the
// caller's flag.
Passage listed(const MessageDetail& message, bool related);

// A fetched message's passage: listed's fields and its text, the message's plain text
// (assist::plain_of), only its new part (text::without_quotes), cut around the words to at most
// 1,200 characters; empty without a body.
Passage passage_of(const MessageDetail& message, std::span<const std::string> words, bool related);

// The window of `text` around the earliest of the words, at most `max_chars` characters long with
// its marks. A text not longer than that comes back unchanged. Otherwise the words and the text
// are folded (search::fold) and the earliest position any word occurs at in the folded text
// (0 when none does; a word that folds to nothing occurs at 0), capped at the text's length, is
// taken as the match; the window of `max_chars` less 2 characters puts it one third in, starts
// after white space (never past the match) and ends before white space (never before the match);
// "…" (U+2026) marks each end where the text goes on. White space is Unicode White_Space. A
// maximum below 2 leaves no room for the marks: then the window's marks are cut to it. The result
// is well-formed UTF-8 whenever the text is cut.
std::string passage_around(std::string_view text, std::span<const std::string> words, std::size_t max_chars);

// An event occurrence's passage, from the calendar's JSON object of it: "When: " the start in
// `local` as "Tue 3 Mar 2026, 14:05" in English (empty when the start is no date of years 1 to
// 9999), "\nWhere: " the location, "\nWith: " each attendee's trimmed name or else its address
// joined by ", ", then "\n" and the first 300 characters of the notes. A missing or wrongly typed
// key reads as 0 or empty; so does an integer beyond 64 bits, a number with a fraction, and an
// "event_id" whose negation does not fit. `id` is minus "event_id", `date` the start.
Passage event_passage(const nlohmann::json& event, const question::Zone& local);

// The same items with those at even positions first, in order, then those at odd positions in
// reverse: a list sorted most important first gets its two most important at both ends and the
// least important in the middle (a1..a6 give a1, a3, a5, a6, a4, a2).
template <class T>
std::vector<T> ends_first(std::vector<T> items) {
  std::vector<T> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); i += 2) out.push_back(std::move(items[i]));
  for (std::size_t i = items.size() / 2 * 2; i >= 2; i -= 2) out.push_back(std::move(items[i - 1]));
  return out;
}

}  // namespace velmio::ask
