// Names of the billing periods; see records.h.
#include "subscriptions/records.h"

namespace velmio::subscriptions {

std::string_view period_name(Period p) {
  switch (p) {
    case Period::Week: return "week";
    case Period::Month: return "month";
    case Period::Quarter: return "quarter";
    case Period::HalfYear: return "half_year";
    case Period::Year: return "year";
  }
  return "month";
}

std::optional<Period> period_named(std::string_view name) {
  for (Period p : {Period::Week, Period::Month, Period::Quarter, Period::HalfYear, Period::Year}) {
    if (period_name(p) == name) return p;
  }
  return std::nullopt;
}

}  // namespace velmio::subscriptions
