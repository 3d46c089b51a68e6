// Helpers the reader, the writer and the expansion share: checked arithmetic, calendar dates in
// the range the time-zone library handles, zone look-ups and conversions, and the cleaning of
// values written outside TEXT escaping.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/checked.h"
#include "base/civil.h"
#include "ics/ics.h"

namespace velmio::ics::detail {

// ---- checked arithmetic: outside values may be anything a 64-bit number holds ----
using checked::add;
using checked::mul;
using checked::sub;

// ---- names ----
// Property, parameter and rule names compare in ASCII upper case (other bytes stay as they are).
inline std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The first parameter of that (upper-case) name; null when there is none.
inline const Param* first_param(std::span<const Param> params, std::string_view name) {
  for (const Param& p : params) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// ---- calendar dates ----
// The years the date library's calendar types hold; dates beyond them are "outside the range of
// calendar dates" for the expansion and for wall-clock conversions.
inline constexpr std::int64_t kMinYear = -32767;
inline constexpr std::int64_t kMaxYear = 32767;
inline constexpr std::int64_t kSecondsPerDay = 86'400;
inline constexpr std::int64_t kMinDay = civil::days_from_civil(kMinYear, 1, 1);
inline constexpr std::int64_t kMaxDay = civil::days_from_civil(kMaxYear, 12, 31);

struct Ymd {
  std::int64_t year;
  int month;  // 1 to 12
  int day;    // 1 to 31
};

// The date of a day number (days since 1970-01-01); `day` must lie within [kMinDay, kMaxDay].
Ymd ymd_of(std::int64_t day);
// Monday 0 to Sunday 6.
int weekday_of(std::int64_t day);
int days_in_month(std::int64_t year, int month);
inline bool in_range(std::int64_t day) { return day >= kMinDay && day <= kMaxDay; }

// Floor division and remainder of seconds into days and seconds of the day.
inline std::int64_t day_of(std::int64_t seconds) {
  return seconds / kSecondsPerDay - (seconds % kSecondsPerDay < 0 ? 1 : 0);
}
inline std::int64_t second_of_day(std::int64_t seconds) {
  const std::int64_t r = seconds % kSecondsPerDay;
  return r < 0 ? r + kSecondsPerDay : r;
}

// ---- zones ----
// The database's zone of exactly this name; null when unknown (or when the database cannot be
// read at all).
const date::time_zone* database_zone(std::string_view name);

// The database's name of a zone (a link's target for a zone found by a link's name).
std::string zone_name(const date::time_zone& zone);

// The wall-clock time (seconds from 1970-01-01 00:00 as if UTC) of an instant in a zone, null
// meaning UTC; none outside the calendar's range.
std::optional<std::int64_t> wall_of(const date::time_zone* zone, std::int64_t instant);
// `in_zone`, with null meaning UTC.
std::optional<std::int64_t> instant_of(const date::time_zone* zone, std::int64_t wall_seconds);

// ---- writing ----
// Whether an instant (or a wall-clock time) falls in the years 0000 to 9999, the four-digit years
// iCalendar can write.
inline bool writable(std::int64_t seconds) {
  return seconds >= civil::days_from_civil(0, 1, 1) * kSecondsPerDay &&
         seconds < civil::days_from_civil(10000, 1, 1) * kSecondsPerDay;
}

// Without CR, LF and every other C0 control but tab: what a value written outside TEXT escaping
// may not hold, or it would start a line of its own for another reader.
std::string without_controls(std::string_view value);

}  // namespace velmio::ics::detail
