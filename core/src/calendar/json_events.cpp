/*
 * Translates calendar events between two services' JSON and the shared ics::IcsEvent, in both
 * directions. Reading goes through small lookup helpers that turn a missing or mistyped member
 * into none or a fallback, so an item is dropped only when it is cancelled or its start or end
 * cannot be read. Writing builds the request object from an IcsEvent, whose Unix seconds go out as
 * UTC text or, for Google's all-day events, as a plain date.
 */
#include "calendar/json_events.h"

#include <array>

#include "base/civil.h"
#include "base/text.h"
#include "calendar/calendar.h"

namespace velmio::calendar {

namespace {

// The text member `key` of an object; none when absent or not text.
std::optional<std::string> text_at(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The fallback also replaces a member of another type, but an empty string counts as present:
// "summary": "" leaves the title empty rather than "(no title)".
std::string text_or(const Json& object, std::string_view key, std::string fallback) {
  auto text = text_at(object, key);
  return text ? std::move(*text) : std::move(fallback);
}

// Gives one shared null for a missing member, so lookups chain without checks: member(member(item,
// "organizer"), "emailAddress") is null if either level is absent. The result refers into
// `object`, which has to outlive it.
const Json& member(const Json& object, std::string_view key) {
  static const Json kNull;
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// A Google "start" or "end" object: {"date"} is all day, else {"dateTime"}.
struct GoogleTime {
  std::int64_t at = 0;
  bool all_day = false;
};
std::optional<GoogleTime> google_time_in(const Json& when) {
  // A "date" that is present but unreadable makes the whole time unreadable; "dateTime" is not
  // tried after it.
  if (auto date = text_at(when, "date")) {
    auto day = civil::utc_day_seconds(*date);
    if (!day) return std::nullopt;
    return GoogleTime{*day, true};
  }
  auto date_time = text_at(when, "dateTime");
  if (!date_time) return std::nullopt;
  auto at = civil::rfc3339_seconds(*date_time);
  if (!at) return std::nullopt;
  return GoogleTime{*at, false};
}

// A Graph dateTimeTimeZone object's time: its "dateTime" up to the first ".", in UTC (the listing
// asks for every time in UTC).
std::optional<std::int64_t> graph_time_in(const Json& when) {
  auto date_time = text_at(when, "dateTime");
  if (!date_time) return std::nullopt;
  // Without a "." find gives npos and substr keeps the whole text. "2026-05-01T09:30:00.0000000"
  // is cut to 19 characters; a text ending in "Z" with no fraction has 20 and is refused.
  const std::string_view whole = std::string_view(*date_time).substr(0, date_time->find('.'));
  if (whole.size() != 19) return std::nullopt;
  return civil::utc_wall_seconds(whole);
}

std::string google_status(const std::optional<std::string>& status) {
  if (status == "accepted") return "ACCEPTED";
  if (status == "declined") return "DECLINED";
  if (status == "tentative") return "TENTATIVE";
  return "NEEDS-ACTION";
}

// Unlike google_status, an absent or other value gives an empty status: "organizer", which Graph
// reports for the user's own events, is not an unanswered invitation.
std::string graph_status(const std::optional<std::string>& response) {
  if (response == "accepted") return "ACCEPTED";
  if (response == "declined") return "DECLINED";
  if (response == "tentativelyAccepted") return "TENTATIVE";
  if (response == "notResponded") return "NEEDS-ACTION";
  return "";
}

// Two digits of a number from 0 to 99.
std::string two(std::int64_t n) { return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)}; }

// "YYYY-MM-DDTHH:MM:SS" of a Unix time in UTC.
std::string utc_wall(std::int64_t seconds) {
  // The seconds since that UTC day's midnight. They have to lie in 0..86399 for two() to give
  // digits, so a time before 1970 needs days_of to round down: -1 is then day -1 with rest 86399,
  // written 23:59:59.
  const std::int64_t rest = seconds - civil::days_of(seconds) * 86'400;
  return civil::utc_day_text(seconds) + "T" + two(rest / 3'600) + ":" + two(rest / 60 % 60) + ":" + two(rest % 60);
}

Json google_when(const ics::IcsEvent& e, std::int64_t at) {
  if (e.all_day) return Json{{"date", civil::utc_day_text(at)}};
  // The UTC time already fixes the instant; the zone beside it is the one Google expands a
  // recurrence in, so a weekly event keeps its local hour across clock changes.
  return Json{{"dateTime", google_time(at)}, {"timeZone", e.tz ? *e.tz : "UTC"}};
}

Json graph_when(std::int64_t at) { return Json{{"dateTime", graph_time(at)}, {"timeZone", "UTC"}}; }

}  // namespace

std::string google_time(std::int64_t seconds) { return utc_wall(seconds) + "Z"; }

std::string graph_time(std::int64_t seconds) { return utc_wall(seconds); }

std::optional<ServiceEvent> read_google_item(const Json& item, const Account& account) {
  if (text_at(item, "status") == "cancelled") return std::nullopt;
  auto starts = google_time_in(member(item, "start"));
  auto ends = google_time_in(member(item, "end"));
  if (!starts || !ends) return std::nullopt;

  ServiceEvent out;
  out.href = text_or(item, "id", "");
  out.etag = text_at(item, "etag");
  ics::IcsEvent& e = out.event;
  e.uid = text_or(item, "iCalUID", out.href);
  if (text_at(item, "recurringEventId")) {
    auto planned = google_time_in(member(item, "originalStartTime"));
    // Appended in two steps: GCC 12 at -O3 reads `"#" + std::to_string(...)` as a possibly
    // overlapping copy (-Wrestrict) once it is inlined.
    e.uid += '#';
    // The planned start keeps the uid stable when an occurrence is moved: one planned for
    // 2026-05-01T09:30:00Z ends in "#1777627800" wherever it goes. The actual start serves only
    // when the planned one cannot be read.
    e.uid += std::to_string(planned ? planned->at : starts->at);
  }
  e.starts = starts->at;
  e.all_day = starts->all_day;
  e.ends = ends->at;
  e.title = text_or(item, "summary", "(no title)");
  e.location = text_or(item, "location", "");
  e.notes = text_or(item, "description", "");
  e.organizer = text_at(member(item, "organizer"), "email");
  if (const Json& attendees = member(item, "attendees"); attendees.is_array()) {
    for (const Json& a : attendees) {
      e.attendees.push_back(
          ics::Attendee{text_or(a, "email", ""), text_or(a, "displayName", ""), google_status(text_at(a, "responseStatus"))});
    }
  }
  // Searches e.attendees, so it has to come after the loop that fills them.
  out.my_status = my_status_in(e, account);
  return out;
}

std::optional<ServiceEvent> read_graph_item(const Json& item) {
  if (const Json& cancelled = member(item, "isCancelled"); cancelled.is_boolean() && cancelled.get<bool>())
    return std::nullopt;
  auto starts = graph_time_in(member(item, "start"));
  auto ends = graph_time_in(member(item, "end"));
  if (!starts || !ends) return std::nullopt;

  ServiceEvent out;
  out.href = text_or(item, "id", "");
  ics::IcsEvent& e = out.event;
  e.uid = text_or(item, "iCalUId", out.href);
  e.starts = *starts;
  e.ends = *ends;
  const Json& all_day = member(item, "isAllDay");
  e.all_day = all_day.is_boolean() && all_day.get<bool>();
  e.title = text_or(item, "subject", "(no title)");
  e.location = text_or(member(item, "location"), "displayName", "");
  e.notes = text_or(item, "bodyPreview", "");
  e.organizer = text_at(member(member(item, "organizer"), "emailAddress"), "address");
  out.my_status = graph_status(text_at(member(item, "responseStatus"), "response"));
  return out;
}

std::optional<Json> graph_repeat(const ics::IcsEvent& event) {
  if (!event.rrule) return std::nullopt;
  const civil::Date day = civil::civil_from_days(civil::days_of(event.starts));
  Json pattern;
  if (*event.rrule == "FREQ=DAILY") {
    pattern = Json{{"type", "daily"}, {"interval", 1}};
  } else if (*event.rrule == "FREQ=WEEKLY") {
    // 1970-01-01 was a Thursday.
    static constexpr std::array<std::string_view, 7> kDays{"thursday", "friday",  "saturday", "sunday",
                                                           "monday",   "tuesday", "wednesday"};
    const std::int64_t days = civil::days_of(event.starts);
    // C++ gives a negative remainder for days before 1970, hence the added 7: day 20574
    // (2026-05-01) leaves 1, "friday"; day -1 leaves -1, then 6, "wednesday".
    pattern = Json{{"type", "weekly"}, {"interval", 1}, {"daysOfWeek", Json::array({kDays[((days % 7) + 7) % 7]})}};
  } else if (*event.rrule == "FREQ=MONTHLY") {
    pattern = Json{{"type", "absoluteMonthly"}, {"interval", 1}, {"dayOfMonth", day.day}};
  } else if (*event.rrule == "FREQ=YEARLY") {
    pattern = Json{{"type", "absoluteYearly"}, {"interval", 1}, {"dayOfMonth", day.day}, {"month", day.month}};
  } else {
    // A rule with further parts, such as "FREQ=DAILY;COUNT=3", ends here, and graph_event then
    // writes the event without a recurrence.
    return std::nullopt;
  }
  return Json{{"pattern", std::move(pattern)},
              {"range", {{"type", "noEnd"}, {"startDate", civil::utc_day_text(event.starts)}}}};
}

Json google_event(const ics::IcsEvent& event) {
  Json out{{"summary", event.title},
           {"location", event.location},
           {"description", event.notes},
           {"start", google_when(event, event.starts)},
           {"end", google_when(event, event.ends)}};
  if (event.rrule) out["recurrence"] = Json::array({"RRULE:" + *event.rrule});
  return out;
}

Json graph_event(const ics::IcsEvent& event) {
  Json out{{"subject", event.title},
           {"location", {{"displayName", event.location}}},
           {"body", {{"contentType", "text"}, {"content", event.notes}}},
           {"start", graph_when(event.starts)},
           {"end", graph_when(event.ends)},
           {"isAllDay", event.all_day}};
  if (auto repeat = graph_repeat(event)) out["recurrence"] = std::move(*repeat);
  return out;
}

std::optional<std::string> path_segment(std::string_view id) {
  // Encoding would leave "." and ".." as they are, since dots are unreserved, and address
  // normalisation would then remove them. Other ids stay one segment: "a/b?c" becomes "a%2Fb%3Fc".
  if (id.empty() || id == "." || id == "..") return std::nullopt;
  // RFC 3986's unreserved characters, sub-delims, ":" and "@".
  return text::percent_encoded(id, "-._~!$&'()*+,;=:@");
}

}  // namespace velmio::calendar
