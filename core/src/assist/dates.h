// The day and month texts the AI features count and show their use by. Days and months are UTC
// calendar days, whatever the local zone: a request at 00:30 local time east of UTC counts on the
// previous day (and, on the first of a month, in the previous month).
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace velmio::assist {

// The UTC calendar day of a Unix time: "YYYY-MM-DD", the first 10 characters of its RFC 3339 form.
std::string day_text(std::int64_t unix_seconds);

// "YYYY-MM" of `now` (the engine's clock, Services::unix_now): the first 7 characters of its day
// text, a time before 1970 counting as 0. The prefix the month's sums of AI use are read with.
std::string this_month(std::int64_t now);

}  // namespace velmio::assist
