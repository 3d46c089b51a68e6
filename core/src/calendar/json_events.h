// The two JSON calendar services as data: how a listed Google or Microsoft Graph event reads into
// an event row, the objects written to create or change one, the times in their forms, the
// recurrence object Graph understands, and a service's event id made safe to join into an address.
//
// Pure functions over parsed JSON: no network, no store; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ics/ics.h"
#include "model/model.h"
#include "model/read.h"

namespace velmio::calendar {

// One listed event ready to store: the service's id, its version tag (Google only), the event and
// the user's own answer.
struct ServiceEvent {
  std::string href;
  std::optional<std::string> etag;
  ics::IcsEvent event;
  std::string my_status;
  bool operator==(const ServiceEvent&) const = default;
};

// "2026-05-01T09:30:00Z": Google's times and both services' list windows.
std::string google_time(std::int64_t seconds);
// "2026-05-01T09:30:00": the time Graph is sent, beside "timeZone": "UTC".
std::string graph_time(std::int64_t seconds);

// One element of a Google listing's "items"; none for a cancelled item and one without a readable
// start or end. An occurrence of a repeating event ("recurringEventId") shares its series's
// iCalUID with every other occurrence, so it is kept under that uid, "#" and the Unix seconds of
// the start it was planned for: each occurrence is a row of its own.
std::optional<ServiceEvent> read_google_item(const Json& item, const Account& account);
// One element of a Graph calendar view's "value"; none when cancelled or without a readable start
// or end. Graph gives each occurrence its own iCalUId.
std::optional<ServiceEvent> read_graph_item(const Json& item);

// Graph's recurrence object for the event's rule: only the four bare rules ("FREQ=DAILY" and so
// on, compared whole) have one, with no end, from the start's UTC day. None otherwise.
std::optional<Json> graph_repeat(const ics::IcsEvent& event);

// The object that creates or changes the event on Google, and on Graph.
Json google_event(const ics::IcsEvent& event);
Json graph_event(const ics::IcsEvent& event);

// A service's event id as one path segment: every byte but RFC 3986's path characters written
// %XX, so "/", "?", "#" and "%" stay inside it. None for an empty, "." or ".." id, which would
// name another address.
std::optional<std::string> path_segment(std::string_view id);

}  // namespace velmio::calendar
