// The chat's records and reply reading; see chat_reply.h.
#include "ask/chat_reply.h"

#include <cstdio>

#include "ai/answer.h"
#include "ask/check.h"
#include "assist/dates.h"
#include "assist/writing.h"
#include "base/checked.h"
#include "base/civil.h"
#include "base/decimal.h"
#include "base/text.h"

namespace velmio::assist {

namespace {

using nlohmann::json;
using rd::field;
using P = rd::Presence;

// Models may write ids as texts, so " +42 " reads as 42, while "42a" or a number too big for 64
// bits gives nothing.
std::optional<std::int64_t> id_of(const json& value) {
  if (value.is_string()) return decimal::parse_signed(text::trim(value.get_ref<const std::string&>()));
  return ask::integer_of(value);
}

// A missing key or a value that is no array gives an empty list, and one bad element costs only
// itself. Order and repeats are kept; the caller sorts out repeats.
std::vector<std::int64_t> ids_under(const json& object, std::string_view key) {
  std::vector<std::int64_t> out;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const json& value : *it) {
    if (const auto id = id_of(value)) out.push_back(*id);
  }
  return out;
}

// The trimmed text of a value when it is a text with something besides white space.
std::optional<std::string> filled(const json& value) {
  if (!value.is_string()) return std::nullopt;
  const std::string_view t = text::trim(value.get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

// The pointer parameter only selects the overload by type and is never read. The order of the
// fields is also the order of the array form, so ["user", "Hi"] depends on it.
const std::array<rd::Field<ChatTurn>, 2>& record_fields(ChatTurn*) {
  static const std::array f{
      field<&ChatTurn::role>("role", P::Required),
      field<&ChatTurn::text>("text", P::Required),
  };
  return f;
}

// A new field belongs at the end, or plans sent as arrays would be read into the wrong fields; the
// array size here and in the header changes with it.
const std::array<rd::Field<ChatPlan>, 3>& record_fields(ChatPlan*) {
  static const std::array f{
      field<&ChatPlan::words>("words", P::Defaulted),
      field<&ChatPlan::kind>("kind", P::OptionalDefaulted),
      field<&ChatPlan::total>("total", P::OptionalDefaulted),
  };
  return f;
}

std::optional<ChatReply> read_chat_reply(std::string_view reply) {
  const std::string_view body = text::trim(ai::without_code_fence(reply));
  const std::optional<json> value = read_stored_answer(body);
  if (!value) {
    // An opening brace means JSON that broke off, which would look like garbage as an answer. "It
    // was Friday." has none and is taken whole.
    if (body.empty() || body.front() == '{') return std::nullopt;
    return ChatReply{std::string(body), {}, {}, {}};
  }
  // Valid JSON of another shape, such as a bare 42 or a list, has no key to take an answer from.
  if (!value->is_object()) return std::nullopt;

  ChatReply out;
  // The first key with real text wins, so a blank "answer" beside "text": "Friday" gives "Friday".
  for (const std::string_view key : {"answer", "text", "reply", "summary"}) {
    const auto it = value->find(key);
    if (it == value->end()) continue;
    if (auto answer = filled(*it)) {
      out.answer = std::move(*answer);
      break;
    }
  }
  if (out.answer.empty()) return std::nullopt;

  if (const auto points = value->find("points"); points != value->end() && points->is_array()) {
    for (const json& point : *points) {
      if (point.is_string()) {
        // A point given as plain text names no emails, so it is kept with an empty list of ids.
        if (auto t = filled(point)) out.points.push_back({std::move(*t), {}});
        continue;
      }
      if (!point.is_object()) continue;
      const auto t = point.find("text");
      if (t == point.end()) continue;
      if (auto said = filled(*t)) out.points.push_back({std::move(*said), ids_under(point, "ids")});
    }
  }
  out.key_ids = ids_under(*value, "key_ids");
  if (const auto suggestions = value->find("suggestions"); suggestions != value->end() && suggestions->is_array()) {
    for (const json& s : *suggestions) {
      if (auto t = filled(s)) out.suggestions.push_back(std::move(*t));
    }
  }
  return out;
}

std::string when_text(std::int64_t unix_seconds, const question::Zone& local) {
  // The sum is checked because a date near the 64-bit limits would overflow once the offset is
  // added.
  const auto wall = checked::add(unix_seconds, local.offset_at(unix_seconds));
  if (!wall) return day_text(unix_seconds);
  const std::int64_t day = civil::days_of(*wall);
  const civil::Date d = civil::civil_from_days(day);
  if (d.year < 0 || d.year > 9'999) return day_text(unix_seconds);
  // Seconds since local midnight: 1,741,367,100 at offset 0 is day 20,154 with 61,500 left, so
  // hour 17, minute 1,025 % 60 = 5, written "17:05 (5:05 PM)". Hours 0 and 12 both show as 12.
  const std::int64_t of_day = *wall - day * 86'400;
  const int hour = static_cast<int>(of_day / 3'600);
  const int minute = static_cast<int>(of_day / 60 % 60);
  // Written here rather than by strftime: the 12-hour hour without padding and the English AM/PM
  // must not follow the process's locale.
  const int twelve = hour % 12 == 0 ? 12 : hour % 12;
  // The year check above keeps the text at 27 characters or fewer, well within the buffer.
  char out[128];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d (%d:%02d %s)", static_cast<int>(d.year), d.month, d.day,
                hour, minute, twelve, minute, hour < 12 ? "AM" : "PM");
  return out;
}

}  // namespace velmio::assist
