// Dates in payment mail: ISO dates and English month names before or after the day ("March 14th,
// 2025", "14th of March", "Mar. 14"), a year taken from the mail's own date when none is written,
// a service period written as two dates around a dash, and the date that follows a cue word.
//
// Every date is Unix seconds of 12:00 UTC on its day and lies in years 1 to 9999: later work adds
// periods to these dates and counts forward from them, so a date that could overflow that
// arithmetic is no date. Pure: no failure, any thread; texts are UTF-8 (ill-formed bytes are read
// leniently) and every function is linear in its text.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace velmio::subscriptions {

inline constexpr std::int64_t kFirstYear = 1;
inline constexpr std::int64_t kLastYear = 9999;

struct FoundDate {
  std::uint64_t at = 0;   // byte offset of the token the date was read from
  std::int64_t unix = 0;  // 12:00 UTC of the day
  bool operator==(const FoundDate&) const = default;
};

struct ServicePeriod {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const ServicePeriod&) const = default;
};

// The 12:00 UTC instant of a calendar day, when the day exists and its year is supported.
std::optional<std::int64_t> noon_of(std::int64_t year, std::int64_t month, std::int64_t day);

// The month (1 to 12) an English month name or its short form stands for ("Sept." 9, "JUNE" 6,
// "Decem" 12); none for "Ma", "Mayo" or any other word.
std::optional<int> month_of(std::string_view word);

// Every date written in the text, in text order. `mail_date` (Unix seconds) places dates written
// without a year: in its year, or the next year when that day has passed.
std::vector<FoundDate> dates_in(std::string_view text, std::int64_t mail_date);

// Two dates close together around a dash ("Mar 1, 2025 – Apr 1, 2025") whose distance is one
// billing period (6-8, 27-32, 85-95, 175-190 or 358-372 days).
std::optional<ServicePeriod> range_in(std::string_view text, std::int64_t mail_date);

// The first date no more than a day before the mail that starts within 120 bytes after one of the
// (lower-case) cues; else the first date after the mail.
std::optional<std::int64_t> date_after(std::string_view text, std::int64_t mail_date,
                                       std::span<const std::string_view> cues);

}  // namespace velmio::subscriptions
