// The calendar events the AI may read. An event belongs to an inbox when it sits on one of the
// account's calendars or came in with one of its invitations; the events of an inbox whose AI
// switch is off (assist::ai_switch: shared_ai_allowed for a team's shared inbox, else
// ai_allowed) never reach a prompt, an agenda or a brief, whichever feature asks. Events of the
// local calendar that no invitation brought belong to no inbox and are always readable.
//
// Errors of the store and the calendar read are returned unchanged. Each function runs on the
// calling thread; any thread, several at once.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "question/zone.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::ask {

// The ids of the events of every inbox whose AI switch is off.
[[nodiscard]] Result<std::set<std::int64_t>> events_ai_may_not_read(const Store& store);

// The occurrences of [start, end) the AI may read, in the calendar's order (by start, repeating
// events expanded), each as the calendar's JSON object of it ("event_id", "title", "location",
// "notes", "organizer", "starts", "attendees", ...). An "event_id" that is missing or no 64-bit
// integer reads as 0. The calendar's "Bad request." for an empty, inverted or too long window.
[[nodiscard]] Result<std::vector<nlohmann::json>> events_ai_may_read(const Store& store, std::int64_t start,
                                                                     std::int64_t end);

// One event as AI material: the <event> element of its passage (ask::event_passage in `local`,
// made neutral by assist::event_material) and its source item (assist::event_source, the negated
// event id as "id"). None for an unknown event and for one of an inbox the AI may not read.
struct EventForAi {
  std::string material;
  nlohmann::json source;
  bool operator==(const EventForAi&) const = default;
};
[[nodiscard]] Result<std::optional<EventForAi>> event_for_ai(const Store& store, std::int64_t event_id,
                                                             const question::Zone& local);

}  // namespace velmio::ask
