// The calendar's records: a calendar as the front end sees it, a stored event, one occurrence in
// a window and the edited event the front end sends. Times are Unix seconds; an all-day event runs
// from 00:00 UTC of its first day to 00:00 UTC of the day after its last.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ics/ics.h"
#include "model/attendee.h"
#include "model/read.h"

namespace velmio {

// One calendar: the local one (no account) or one connected from a mail account. Its service
// address stays in the store.
struct Calendar {
  std::int64_t id = 0;
  std::optional<std::int64_t> account_id;
  std::string kind;  // "local", "google", "microsoft" or "caldav"
  std::string name;
  std::int64_t hue = 230;              // degrees on the colour wheel
  std::optional<std::string> problem;  // the last sync's problem for the user; none when it went well
  bool operator==(const Calendar&) const = default;
};

// One events row. A changed occurrence of a repeating event is a row of its own (is_override)
// whose uid is the event's, "#" and the original start in decimal.
struct SavedEvent {
  ics::IcsEvent event;
  std::string my_status;  // the user's answer as a PARTSTAT; empty for the user's own events
  std::optional<std::string> href;
  std::optional<std::string> etag;
  std::optional<std::string> raw;
  std::int64_t id = 0;
  std::int64_t calendar_id = 0;
  bool is_override = false;
  bool operator==(const SavedEvent&) const = default;
};

// One occurrence of an event in a window.
struct Occurrence {
  std::int64_t event_id = 0;
  std::int64_t calendar_id = 0;
  std::string title;
  std::string location;
  std::string notes;
  std::int64_t starts = 0;
  std::int64_t ends = 0;
  bool all_day = false;
  bool repeats = false;
  std::string my_status;
  std::optional<std::string> organizer;
  std::vector<ics::Attendee> attendees;
  std::int64_t hue = 230;
  bool is_override = false;
};

// The event the user edited: no id for a new one; `occurrence` is the start of the occurrence
// the user opened when the event repeats.
struct EventInput {
  std::optional<std::int64_t> id;
  std::int64_t calendar_id = 0;
  std::string title;
  std::string location;
  std::string notes;
  std::int64_t starts = 0;
  std::int64_t ends = 0;
  bool all_day = false;
  std::optional<std::string> repeat;  // "none", "daily", "weekly", "monthly" or "yearly"
  std::optional<std::int64_t> occurrence;
};

const std::array<rd::Field<Calendar>, 6>& record_fields(Calendar*);
const std::array<rd::Field<Occurrence>, 14>& record_fields(Occurrence*);
const std::array<rd::Field<EventInput>, 10>& record_fields(EventInput*);
inline std::string_view record_name(Calendar*) { return "Calendar"; }
inline std::string_view record_name(Occurrence*) { return "Occurrence"; }
inline std::string_view record_name(EventInput*) { return "EventInput"; }

}  // namespace velmio
