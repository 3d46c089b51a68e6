// Date phrases in questions: "yesterday", "last week", "since monday", "past 3 days", "in march
// 2024", "3 june" read into a time range of two Unix-second bounds, the first inclusive, the
// second exclusive. Ranges run from local midnight to local midnight in the zone handed in; weeks
// start on Monday; a phrase with an open end ("this month") has no `before`.
//
// Pure: no clock and no zone are read here (the caller hands in both), nothing fails and nothing
// is kept. Every function may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/civil.h"
#include "question/zone.h"

namespace velmio::question {

struct TimeRange {
  std::optional<std::int64_t> after;   // the first second of the range
  std::optional<std::int64_t> before;  // the first second after it
  bool operator==(const TimeRange&) const = default;
};

struct DateReading {
  TimeRange range;
  // The range came from a calendar month or a calendar day, not from a relative phrase.
  bool dated = false;
  // The text with the first occurrence of the phrase used replaced by one space; the text
  // unchanged when no phrase was read, or when the phrase read does not occur as written.
  std::string rest;
};

// Reads the first date phrase of an already lower-cased text at the instant `now` in `zone`: the
// fixed phrases ("today", "last week", ...) first, in their table's order, as substrings; else
// word by word, "since" a weekday, "past" or "last" N days, a month (after "in", "from",
// "during" or "for", or alone when its word has four or more letters and is not "march"), with a
// year of 1990 to 2100, and a calendar day of the current year. "past N days" reaches back N
// times 86,400 seconds from `now`; a count whose reach does not fit 64 bits is no date.
DateReading read_dates(std::string_view lowered, std::int64_t now, const Zone& zone);

// The range of a date phrase alone (lower-cased first) at `now` in the local zone; none when
// neither bound was found.
std::optional<TimeRange> dates_of(std::string_view phrase, std::int64_t now, const Zone& local);

// The instant that starts the date in the local zone (its midnight; Zone::start_of_day for a
// midnight that does not exist or happens twice).
std::int64_t start_of(const civil::Date& date, const Zone& local);

// The month (1 to 12) of an exact lower-case month word: "jan" or "january" ... "sep", "sept" or
// "september" ... "dec" or "december"; none for every other word.
std::optional<int> month_of(std::string_view word);

// The day (1 to 31) of a word such as "3", "03", "3rd", "21st" or "+5": letters at its end are
// dropped, and what is left must be an optional "+" and decimal digits worth 1 to 31.
std::optional<int> day_number(std::string_view word);

}  // namespace velmio::question
