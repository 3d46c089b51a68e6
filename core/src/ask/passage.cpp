// Passages of messages and events, and the window around the question's words; see passage.h.
#include "ask/passage.h"

#include <algorithm>
#include <limits>

#include "ask/event_json_internal.h"
#include "ask/wall_internal.h"
#include "assist/material.h"
#include "base/text.h"
#include "base/utf8.h"
#include "search/search.h"

namespace velmio::ask {

namespace {

using nlohmann::json;

constexpr std::string_view kMark = "\u2026";

std::u32string decoded(std::string_view text) {
  std::u32string chars;
  chars.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) chars.push_back(utf8::next_char(text, at));
  return chars;
}

// The number of characters before byte `at` of well-formed UTF-8.
std::size_t chars_before(std::string_view s, std::size_t at) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(at), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The character position of the earliest occurrence of any word in the folded text; 0 when none
// occurs. fold writes well-formed UTF-8, so a byte match always starts on a character.
std::size_t first_match(std::string_view text, std::span<const std::string> words) {
  const std::string folded = search::fold(text);
  std::size_t best = std::string::npos;
  for (const std::string& word : words) {
    const std::size_t at = folded.find(search::fold(word));
    if (at != std::string::npos) best = std::min(best, at);
  }
  return best == std::string::npos ? 0 : chars_before(folded, best);
}

// "Tue 3 Mar 2026, 14:05"; empty for a time outside the years 1 to 9999.
std::string when_text(std::int64_t starts, const question::Zone& local) {
  const auto wall = wall_of(starts, local);
  if (!wall) return {};
  return std::string(kWeekdays[static_cast<std::size_t>(wall->weekday)].substr(0, 3)) + " " +
         std::to_string(wall->date.day) + " " + std::string(kMonthAbbreviations[wall->date.month - 1]) + " " +
         padded(wall->date.year, 4) + ", " + padded(wall->hour, 2) + ":" + padded(wall->minute, 2);
}

std::string with_text(const json& event) {
  const auto it = event.find("attendees");
  if (it == event.end() || !it->is_array()) return {};
  std::string out;
  bool first = true;
  for (const json& attendee : *it) {
    if (!first) out += ", ";
    first = false;
    if (!attendee.is_object()) continue;
    const std::string name = string_at(attendee, "name");
    const std::string_view trimmed = text::trim(name);
    out += trimmed.empty() ? string_at(attendee, "address") : std::string(trimmed);
  }
  return out;
}

}  // namespace

Passage listed(const MessageDetail& message, bool related) {
  Passage p;
  p.id = message.id;
  p.account_id = message.account_id;
  p.folder_id = message.folder_id;
  p.thread_id = message.thread_id;
  p.subject = message.subject;
  p.from = message.from.name.empty() ? message.from.address : message.from.name;
  p.date = message.date;
  p.related = related;
  return p;
}

Passage passage_of(const MessageDetail& message, std::span<const std::string> words, bool related) {
  Passage p = listed(message, related);
  p.text = passage_around(text::without_quotes(assist::plain_of(message)), words, kPassageChars);
  return p;
}

std::string passage_around(std::string_view text, std::span<const std::string> words, std::size_t max_chars) {
  const std::u32string chars = decoded(text);
  const std::size_t length = chars.size();
  if (length <= max_chars) return std::string(text);

  // Folding may change the number of characters (a letter and its combining accent become one);
  // the folded position is then only near the match, and the cap keeps every index in the text.
  const std::size_t match = std::min(first_match(text, words), length);
  const std::size_t width = max_chars < 2 ? 0 : max_chars - 2;
  const std::size_t lead = match > width / 3 ? match - width / 3 : 0;
  std::size_t end = std::min(width + lead, length);
  std::size_t start = end < width ? 0 : end - width;
  const bool leading_mark = start > 0;

  if (start > 0 && start < match && !text::is_white_space(chars[start - 1])) {
    std::size_t at = start;
    while (at < match && !text::is_white_space(chars[at])) ++at;
    start = at < match ? at + 1 : match;
  }
  if (end > match && end < length) {
    while (end > match && !text::is_white_space(chars[end])) --end;
  }

  std::string out;
  if (leading_mark) out += kMark;
  for (std::size_t i = start; i < end; ++i) utf8::append(out, chars[i]);
  if (end < length) out += kMark;
  // Below two characters the marks alone would be longer than asked for: keep what fits.
  if (max_chars < 2) return std::string(text::first_chars(out, max_chars));
  return out;
}

Passage event_passage(const json& event, const question::Zone& local) {
  if (!event.is_object()) return event_passage(json::object(), local);
  Passage p;
  const std::int64_t event_id = integer_at(event, "event_id");
  // The one id whose negation does not fit reads as missing, like any other out-of-range id.
  p.id = event_id == std::numeric_limits<std::int64_t>::min() ? 0 : -event_id;
  p.subject = string_at(event, "title");
  p.from = string_at(event, "organizer");
  p.date = integer_at(event, "starts");
  const std::string notes = string_at(event, "notes");
  p.text = "When: " + when_text(p.date, local) + "\nWhere: " + string_at(event, "location") +
           "\nWith: " + with_text(event) + "\n" + std::string(text::first_chars(notes, kEventNotesChars));
  return p;
}

}  // namespace velmio::ask
