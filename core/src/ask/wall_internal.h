// A local date and time written in English for the Ask prompts and passages, independent of the
// process's locale: the weekday and month names are the program's own.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/checked.h"
#include "base/civil.h"
#include "question/zone.h"

namespace velmio::ask {

inline constexpr std::array<std::string_view, 12> kMonthAbbreviations = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// Monday first.
inline constexpr std::array<std::string_view, 7> kWeekdays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                               "Friday", "Saturday", "Sunday"};

// An instant as the local calendar shows it.
struct Wall {
  civil::Date date;
  int weekday = 0;  // Monday 0 to Sunday 6
  int hour = 0;
  int minute = 0;
};

// The instant in the zone; none when its local time lies outside the years 1 to 9999.
inline std::optional<Wall> wall_of(std::int64_t instant, const question::Zone& zone) {
  const auto wall = checked::add(instant, zone.offset_at(instant));
  if (!wall) return std::nullopt;
  const std::int64_t day = civil::days_of(*wall);
  Wall out;
  out.date = civil::civil_from_days(day);
  if (out.date.year < 1 || out.date.year > 9999) return std::nullopt;
  // 1970-01-01 was a Thursday.
  out.weekday = static_cast<int>(((day % 7) + 7 + 3) % 7);
  const std::int64_t seconds = *wall - day * 86'400;
  out.hour = static_cast<int>(seconds / 3'600);
  out.minute = static_cast<int>(seconds % 3'600 / 60);
  return out;
}

// At least `width` digits, zeros in front.
inline std::string padded(std::int64_t n, std::size_t width) {
  std::string s = std::to_string(n);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

}  // namespace velmio::ask
