// Names of the billing periods and statuses; see records.h.
#include "subscriptions/records.h"

namespace velmio::subscriptions {

// Turns billing periods and statuses into fixed lower-case words and back. The reading direction
// compares against the writing direction, so each word is spelled in one place.
std::string_view period_name(Period p) {
  switch (p) {
    case Period::Week: return "week";
    case Period::Month: return "month";
    case Period::Quarter: return "quarter";
    case Period::HalfYear: return "half_year";
    case Period::Year: return "year";
  }
  // Reached only by a value outside the enumerators, such as a number cast to Period.
  return "month";
}

std::optional<Period> period_named(std::string_view name) {
  // A period left out of this list could be written but not read back. The match is exact: "Week"
  // gives none.
  for (Period p : {Period::Week, Period::Month, Period::Quarter, Period::HalfYear, Period::Year}) {
    if (period_name(p) == name) return p;
  }
  return std::nullopt;
}

std::string_view status_name(Status s) {
  switch (s) {
    case Status::Active: return "active";
    case Status::Failed: return "failed";
    case Status::Ending: return "ending";
    case Status::Cancelled: return "cancelled";
    case Status::Unsure: return "unsure";
    case Status::Stopped: return "stopped";
  }
  return "active";
}

std::optional<Status> status_named(std::string_view name) {
  for (Status s : {Status::Active, Status::Failed, Status::Ending, Status::Cancelled, Status::Unsure,
                   Status::Stopped}) {
    if (status_name(s) == name) return s;
  }
  return std::nullopt;
}

}  // namespace velmio::subscriptions
