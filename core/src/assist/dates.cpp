/*
 * Formats Unix seconds as UTC day text and cuts the month from it, clamping negatives first.
 */
#include "assist/dates.h"

#include <algorithm>

#include "base/civil.h"

namespace velmio::assist {

std::string day_text(std::int64_t unix_seconds) { return civil::utc_day_text(unix_seconds); }

std::string this_month(std::int64_t now) { return day_text(std::max<std::int64_t>(now, 0)).substr(0, 7); }

}  // namespace velmio::assist
