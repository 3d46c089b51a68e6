// Days between 1970-01-01 and a date of the proleptic Gregorian calendar, for any year a 64-bit
// count of days can hold (the calendar's 400-year cycle; month 1 to 12, day 1 to 31), the way
// back, the length of a month, the UTC day of a Unix time as text, and RFC 3339 date-times read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmio::civil {

constexpr std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(days_from_civil(1969, 12, 31) == -1);
static_assert(days_from_civil(2000, 3, 1) == 11017);

struct Date {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  constexpr bool operator==(const Date&) const = default;
};

// The date `z` days after 1970-01-01 (before it when negative), for every 64-bit day count a
// number of Unix seconds can give.
constexpr Date civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<std::uint64_t>(z - era * 146097);
  const std::uint64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const std::uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::uint64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return Date{m <= 2 ? y + 1 : y, m, d};
}

static_assert(civil_from_days(0) == Date{1970, 1, 1});
static_assert(civil_from_days(-1) == Date{1969, 12, 31});
static_assert(civil_from_days(11017) == Date{2000, 3, 1});

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The number of days of month `m` (1 to 12) of year `y`.
constexpr std::int64_t days_in_month(std::int64_t y, std::int64_t m) {
  constexpr std::int64_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Whether (y, m, d) names a day of the calendar.
constexpr bool is_valid_date(std::int64_t y, std::int64_t m, std::int64_t d) {
  return m >= 1 && m <= 12 && d >= 1 && d <= days_in_month(y, m);
}

static_assert(days_in_month(2024, 2) == 29 && days_in_month(2025, 2) == 28 && days_in_month(1900, 2) == 28);

// The day a Unix time falls on (floor division, so instants before 1970 fall on their own day).
constexpr std::int64_t days_of(std::int64_t unix_seconds) {
  return unix_seconds / 86400 - (unix_seconds % 86400 < 0 ? 1 : 0);
}

// The UTC calendar day of a Unix time as "YYYY-MM-DD": the date part of its RFC 3339 form, never
// the local zone's. Years 0 to 9999 take four digits; the form has none for others, which come
// out with all their digits (and a minus sign before year 0).
inline std::string utc_day_text(std::int64_t unix_seconds) {
  const Date d = civil_from_days(days_of(unix_seconds));
  std::string year = std::to_string(d.year < 0 ? -d.year : d.year);
  if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
  if (d.year < 0) year.insert(0, 1, '-');
  const auto two = [](unsigned n) {
    return std::string{static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
  };
  return year + "-" + two(d.month) + "-" + two(d.day);
}

// The digits of text[at, at + n) as a number; none when the text is shorter or any is not a digit.
inline std::optional<std::int64_t> digits_at(std::string_view text, std::size_t at, std::size_t n) {
  if (at + n > text.size()) return std::nullopt;
  std::int64_t v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

// "YYYY-MM-DD" exactly, a day of the calendar, as the Unix seconds of 00:00 UTC that day.
inline std::optional<std::int64_t> utc_day_seconds(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto y = digits_at(text, 0, 4), m = digits_at(text, 5, 2), d = digits_at(text, 8, 2);
  if (!y || !m || !d || !is_valid_date(*y, *m, *d)) return std::nullopt;
  return days_from_civil(*y, *m, *d) * 86'400;
}

// "YYYY-MM-DDTHH:MM:SS" at the start of the text (T in either case) as Unix seconds, read in UTC;
// none when it is not a day of the calendar and a time of that day (a leap second allowed).
inline std::optional<std::int64_t> utc_wall_seconds(std::string_view text) {
  if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != 'T' && text[10] != 't') ||
      text[13] != ':' || text[16] != ':')
    return std::nullopt;
  auto y = digits_at(text, 0, 4), mo = digits_at(text, 5, 2), d = digits_at(text, 8, 2);
  auto h = digits_at(text, 11, 2), mi = digits_at(text, 14, 2), s = digits_at(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  if (!is_valid_date(*y, *mo, *d) || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  return days_from_civil(*y, *mo, *d) * 86'400 + *h * 3'600 + *mi * 60 + *s;
}

// An RFC 3339 date-time with its zone as Unix seconds: the wall time, an optional fraction
// (dropped), then "Z" (either case) or +hh:mm / -hh:mm. None for anything else.
inline std::optional<std::int64_t> rfc3339_seconds(std::string_view text) {
  auto wall = utc_wall_seconds(text);
  if (!wall) return std::nullopt;
  std::size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    const std::size_t first = ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at == first) return std::nullopt;
  }
  const std::string_view zone = text.substr(at);
  if (zone == "Z" || zone == "z") return wall;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return std::nullopt;
  auto h = digits_at(zone, 1, 2), m = digits_at(zone, 4, 2);
  if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
  const std::int64_t offset = (*h * 60 + *m) * 60;
  return zone[0] == '-' ? *wall + offset : *wall - offset;
}

}  // namespace velmio::civil
