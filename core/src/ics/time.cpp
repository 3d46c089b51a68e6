// Times in iCalendar text: DATE and DATE-TIME values, zones by name (the system's time-zone
// database through the date library, a table of Windows names, an offset read out of the name),
// wall-clock conversions and the UTC forms the writer uses.
//
// Values are read strictly: "YYYYMMDD" and "YYYYMMDDTHHMMSS" with digits only and a real calendar
// date and time of day (second 60 is refused). Every sum of a read time and an offset is checked,
// since offsets read out of names may be as large as a 64-bit number holds.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include <date/tz.h>

#include "base/civil.h"
#include "base/decimal.h"
#include "base/text.h"
#include "ics/ics.h"
#include "ics/ics_internal.h"

namespace velmio::ics {

namespace detail {

Ymd ymd_of(std::int64_t day) {
  const civil::Date c = civil::civil_from_days(day);
  return {c.year, static_cast<int>(c.month), static_cast<int>(c.day)};
}

int weekday_of(std::int64_t day) {
  // 1970-01-01 was a Thursday (3 when Monday is 0).
  const std::int64_t r = (day + 3) % 7;
  return static_cast<int>(r < 0 ? r + 7 : r);
}

int days_in_month(std::int64_t year, int month) { return static_cast<int>(civil::days_in_month(year, month)); }

const date::time_zone* database_zone(std::string_view name) {
  // The library throws for an unknown name, and when the system's database cannot be read.
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

std::string zone_name(const date::time_zone& zone) { return std::string(zone.name()); }

std::optional<std::int64_t> wall_of(const date::time_zone* zone, std::int64_t instant) {
  // Offsets stay within a day, so one day of margin keeps the wall-clock date in range.
  const std::int64_t d = day_of(instant);
  if (d <= kMinDay || d >= kMaxDay) return std::nullopt;
  if (zone == nullptr) return instant;
  try {
    const date::sys_info info = zone->get_info(date::sys_seconds{std::chrono::seconds{instant}});
    return instant + std::chrono::seconds(info.offset).count();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> instant_of(const date::time_zone* zone, std::int64_t wall_seconds) {
  if (zone == nullptr) {
    if (!in_range(day_of(wall_seconds))) return std::nullopt;
    return wall_seconds;
  }
  return in_zone(*zone, wall_seconds);
}

}  // namespace detail

namespace {

using detail::kSecondsPerDay;

// Two-digit or four-digit fields of a date or time; -1 when any character is not a digit.
int digits(std::string_view s) {
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// "YYYYMMDD" as days since 1970-01-01.
std::optional<std::int64_t> read_date(std::string_view v) {
  if (v.size() != 8) return std::nullopt;
  const int y = digits(v.substr(0, 4));
  const int m = digits(v.substr(4, 2));
  const int d = digits(v.substr(6, 2));
  if (y < 0 || m < 1 || m > 12 || d < 1 || d > detail::days_in_month(y, m)) return std::nullopt;
  return civil::days_from_civil(y, m, d);
}

// "YYYYMMDDTHHMMSS" as wall-clock seconds from 1970-01-01 00:00.
std::optional<std::int64_t> read_date_time(std::string_view v) {
  if (v.size() != 15 || v[8] != 'T') return std::nullopt;
  const std::optional<std::int64_t> d = read_date(v.substr(0, 8));
  const int hh = digits(v.substr(9, 2));
  const int mm = digits(v.substr(11, 2));
  const int ss = digits(v.substr(13, 2));
  if (!d || hh < 0 || hh > 23 || mm < 0 || mm > 59 || ss < 0 || ss > 59) return std::nullopt;
  return *d * kSecondsPerDay + hh * 3600 + mm * 60 + ss;
}

std::string format(std::int64_t seconds, bool with_time) {
  if (!detail::writable(seconds)) seconds = 0;
  const detail::Ymd ymd = detail::ymd_of(detail::day_of(seconds));
  const std::int64_t s = detail::second_of_day(seconds);
  char buf[32];
  if (with_time) {
    std::snprintf(buf, sizeof buf, "%04d%02d%02dT%02d%02d%02dZ", static_cast<int>(ymd.year), ymd.month, ymd.day,
                  static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", static_cast<int>(ymd.year), ymd.month, ymd.day);
  }
  return buf;
}

// Windows zone names as calendar servers of that family write them, compared exactly.
constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kWindowsZones = {{
    {"GMT Standard Time", "Europe/London"},
    {"India Standard Time", "Asia/Kolkata"},
    {"China Standard Time", "Asia/Shanghai"},
    {"Tokyo Standard Time", "Asia/Tokyo"},
    {"Pacific Standard Time", "America/Los_Angeles"},
    {"Central Standard Time", "America/Chicago"},
    {"Eastern Standard Time", "America/New_York"},
    {"Romance Standard Time", "Europe/Paris"},
    {"Arabian Standard Time", "Asia/Dubai"},
    {"Mountain Standard Time", "America/Denver"},
    {"Pakistan Standard Time", "Asia/Karachi"},
    {"W. Europe Standard Time", "Europe/Berlin"},
    {"Singapore Standard Time", "Asia/Singapore"},
    {"Bangladesh Standard Time", "Asia/Dhaka"},
    {"AUS Eastern Standard Time", "Australia/Sydney"},
    {"Central Europe Standard Time", "Europe/Budapest"},
}};

}  // namespace

std::optional<Time> read_time(std::string_view value, std::span<const Param> params, std::int64_t local_offset) {
  const std::string_view v = text::trim(value);
  const Param* kind = detail::first_param(params, "VALUE");
  if ((kind != nullptr && kind->value == "DATE") || (v.size() == 8 && v.find('T') == std::string_view::npos)) {
    const std::optional<std::int64_t> d = read_date(v);
    if (!d) return std::nullopt;
    return Time{*d * kSecondsPerDay, true};
  }
  if (v.ends_with('Z')) {
    const std::optional<std::int64_t> utc = read_date_time(v.substr(0, v.size() - 1));
    if (!utc) return std::nullopt;
    return Time{*utc, false};
  }
  const std::optional<std::int64_t> wall = read_date_time(v);
  if (!wall) return std::nullopt;
  std::optional<std::int64_t> at;
  if (const Param* tzid = detail::first_param(params, "TZID")) {
    if (const date::time_zone* z = zone(tzid->value)) {
      at = in_zone(*z, *wall);
    } else if (const std::optional<std::int64_t> offset = offset_in_name(tzid->value)) {
      at = detail::add(*wall, *offset);
    } else {
      at = detail::sub(*wall, local_offset);
    }
  } else {
    at = detail::sub(*wall, local_offset);
  }
  if (!at) return std::nullopt;
  return Time{*at, false};
}

const date::time_zone* zone(std::string_view tzid) {
  const std::string_view name = text::trim(tzid);
  if (const date::time_zone* z = detail::database_zone(name)) return z;
  for (const auto& [windows, iana] : kWindowsZones) {
    if (windows == name) return detail::database_zone(iana);
  }
  return nullptr;
}

std::optional<std::int64_t> in_zone(const date::time_zone& zone, std::int64_t wall_seconds) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (!detail::in_range(detail::day_of(wall_seconds))) return std::nullopt;
    date::local_info info;
    try {
      info = zone.get_info(date::local_seconds{std::chrono::seconds{wall_seconds}});
    } catch (const std::exception&) {
      return std::nullopt;
    }
    const std::int64_t first = wall_seconds - std::chrono::seconds(info.first.offset).count();
    switch (info.result) {
      case date::local_info::unique:
        return first;
      case date::local_info::ambiguous:
        // The hour repeated when clocks go back: the earlier instant.
        return std::min(first, wall_seconds - std::chrono::seconds(info.second.offset).count());
      case date::local_info::nonexistent:
        // The hour skipped when clocks go forward: one hour later, once.
        wall_seconds += 3600;
        break;
    }
  }
  return std::nullopt;
}

std::optional<std::int64_t> offset_in_name(std::string_view name) {
  std::size_t at = name.find("UTC");
  if (at == std::string_view::npos) at = name.find("GMT");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = name.substr(at + 3);
  if (rest.empty()) return std::nullopt;
  // The offset turns local time into UTC, so "+05:30" subtracts.
  std::int64_t sign = 0;
  if (rest.front() == '+') {
    sign = -1;
  } else if (rest.front() == '-') {
    sign = 1;
  } else {
    return 0;  // "(UTC) Dublin": the name is read as UTC
  }
  rest.remove_prefix(1);
  std::size_t n = 0;
  while (n < rest.size() && ((rest[n] >= '0' && rest[n] <= '9') || rest[n] == ':')) ++n;
  const std::string_view numbers = rest.substr(0, n);
  const std::size_t colon = numbers.find(':');
  const std::string_view hours_text = numbers.substr(0, colon);
  const std::string_view minutes_text = colon == std::string_view::npos ? "0" : numbers.substr(colon + 1);
  const std::optional<std::int64_t> hours = decimal::parse_signed(hours_text);
  const std::optional<std::int64_t> minutes = decimal::parse_signed(minutes_text);
  if (!hours || !minutes) return std::nullopt;
  const std::optional<std::int64_t> h = detail::mul(*hours, 3600);
  const std::optional<std::int64_t> m = detail::mul(*minutes, 60);
  if (!h || !m) return std::nullopt;
  const std::optional<std::int64_t> total = detail::add(*h, *m);
  if (!total) return std::nullopt;
  return detail::mul(*total, sign);
}

std::string stamp(std::int64_t seconds) { return format(seconds, true); }

std::string day(std::int64_t seconds) { return format(seconds, false); }

}  // namespace velmio::ics
