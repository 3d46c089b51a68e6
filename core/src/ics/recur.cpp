// Repeating events: the subset of RRULE the calendar understands (DAILY, WEEKLY, MONTHLY and
// YEARLY with INTERVAL, COUNT, UNTIL, BYDAY and BYMONTHDAY) expanded into occurrence starts.
//
// Design: every call walks the periods from the event's start (day, week, month or year, INTERVAL
// apart), forms each period's candidate dates, and turns each into an instant at the start's
// wall-clock time in the event's zone, so a 09:00 meeting stays at 09:00 across daylight-saving
// changes. COUNT therefore counts the whole series, and the walk stops at the window's end, at
// UNTIL, at COUNT or after RecurLimits::max_periods periods, whichever comes first.
//
// The rule's lists are reduced once, before the walk, to the entries that can yield a date (a
// month has at most five of a weekday and 31 days), without repeats: a hostile rule listing a
// thousand days costs no more per period than one listing each day once, and the dates are the
// same because each period's candidates are sorted and freed of repeats anyway.
#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.h"
#include "base/text.h"
#include "ics/ics.h"
#include "ics/ics_internal.h"

namespace velmio::ics {

namespace {

using detail::kSecondsPerDay;

enum class Freq { None, Daily, Weekly, Monthly, Yearly };

constexpr std::array<std::string_view, 7> kWeekdayCodes = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};

// An ordinal weekday of a monthly rule: the n-th (or, negative, n-th from last) weekday.
struct Nth {
  int weekday;
  std::int32_t n;
  auto operator<=>(const Nth&) const = default;
};

struct Rule {
  Freq freq = Freq::None;
  std::int64_t interval = 1;
  std::optional<std::uint64_t> count;
  std::optional<std::int64_t> until;
  bool has_byday = false;          // BYDAY kept at least one entry
  unsigned weekdays = 0;           // every BYDAY weekday, bit 0 Monday (daily and weekly rules)
  unsigned every_weekday = 0;      // weekdays listed without an ordinal (monthly rules)
  std::vector<Nth> nth;            // ordinal entries that can fall in a month, without repeats
  bool has_bymonthday = false;     // BYMONTHDAY kept at least one number
  std::vector<std::int32_t> month_days;  // those that can name a day of a month, without repeats
};

std::optional<std::int32_t> read_i32(std::string_view s) {
  const std::optional<std::int64_t> v = decimal::parse_signed(s);
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(*v);
}

template <class Each>
void for_each_piece(std::string_view list, char separator, Each each) {
  while (true) {
    const std::size_t at = list.find(separator);
    each(list.substr(0, at));
    if (at == std::string_view::npos) return;
    list.remove_prefix(at + 1);
  }
}

void read_byday(std::string_view value, Rule& r) {
  r.has_byday = false;
  r.weekdays = 0;
  r.every_weekday = 0;
  r.nth.clear();
  for_each_piece(value, ',', [&](std::string_view piece) {
    const std::string_view entry = text::trim(piece);
    if (entry.size() < 2) return;
    const auto code = std::find(kWeekdayCodes.begin(), kWeekdayCodes.end(), entry.substr(entry.size() - 2));
    if (code == kWeekdayCodes.end()) return;  // upper-case codes only: "mo" is no weekday
    const int weekday = static_cast<int>(code - kWeekdayCodes.begin());
    const std::int32_t n = read_i32(entry.substr(0, entry.size() - 2)).value_or(0);
    r.has_byday = true;
    r.weekdays |= 1U << weekday;
    if (n == 0) {
      r.every_weekday |= 1U << weekday;
    } else if (n >= -5 && n <= 5) {
      r.nth.push_back({weekday, n});
    }
  });
  std::sort(r.nth.begin(), r.nth.end());
  r.nth.erase(std::unique(r.nth.begin(), r.nth.end()), r.nth.end());
}

void read_bymonthday(std::string_view value, Rule& r) {
  r.has_bymonthday = false;
  r.month_days.clear();
  for_each_piece(value, ',', [&](std::string_view piece) {
    const std::optional<std::int32_t> d = read_i32(piece);
    if (!d) return;
    r.has_bymonthday = true;
    if (*d != 0 && *d >= -31 && *d <= 31) r.month_days.push_back(*d);
  });
  std::sort(r.month_days.begin(), r.month_days.end());
  r.month_days.erase(std::unique(r.month_days.begin(), r.month_days.end()), r.month_days.end());
}

Rule read_rule(std::string_view text) {
  Rule r;
  for_each_piece(text, ';', [&](std::string_view piece) {
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) return;
    const std::string name = detail::upper(piece.substr(0, eq));
    const std::string_view value = piece.substr(eq + 1);
    if (name == "FREQ") {
      const std::string f = detail::upper(value);
      r.freq = f == "DAILY"     ? Freq::Daily
               : f == "WEEKLY"  ? Freq::Weekly
               : f == "MONTHLY" ? Freq::Monthly
               : f == "YEARLY"  ? Freq::Yearly
                                : Freq::None;
    } else if (name == "INTERVAL") {
      r.interval = decimal::parse_signed(value).value_or(1);
    } else if (name == "COUNT") {
      r.count = decimal::parse_unsigned(value.starts_with('+') ? value.substr(1) : value);
    } else if (name == "UNTIL") {
      const std::optional<Time> t = read_time(value, {}, 0);
      r.until = t ? std::optional<std::int64_t>(t->seconds) : std::nullopt;
    } else if (name == "BYDAY") {
      read_byday(value, r);
    } else if (name == "BYMONTHDAY") {
      read_bymonthday(value, r);
    }
  });
  return r;
}

// Appends the days of one period to `out`; false when the period lies beyond the calendar's range
// and the walk ends.
bool period_days(const Rule& r, const detail::Ymd& start, std::int64_t start_day, std::int64_t step,
                 std::vector<std::int64_t>& out) {
  switch (r.freq) {
    case Freq::Daily: {
      const std::int64_t d = start_day + step;
      if (!detail::in_range(d)) return true;  // no date this period
      if (r.has_byday && (r.weekdays & (1U << detail::weekday_of(d))) == 0) return true;
      out.push_back(d);
      return true;
    }
    case Freq::Weekly: {
      const int start_weekday = detail::weekday_of(start_day);
      const std::int64_t monday = start_day - start_weekday + step * 7;
      if (!detail::in_range(monday)) return false;
      for (int w = 0; w < 7; ++w) {
        const bool listed = r.has_byday ? (r.weekdays & (1U << w)) != 0 : w == start_weekday;
        if (listed && detail::in_range(monday + w)) out.push_back(monday + w);
      }
      return true;
    }
    case Freq::Monthly: {
      const std::int64_t index = start.year * 12 + (start.month - 1) + step;
      const std::int64_t year = index / 12 - (index % 12 < 0 ? 1 : 0);
      const int month = static_cast<int>(index - year * 12) + 1;
      if (year > detail::kMaxYear) return false;
      const std::int64_t first = civil::days_from_civil(year, month, 1);
      const int length = detail::days_in_month(year, month);
      if (r.has_byday) {
        for (const Nth& e : r.nth) {
          if (const std::optional<Date> d = nth_weekday(static_cast<std::int32_t>(year), month, e.weekday, e.n)) {
            out.push_back(first + d->day - 1);
          }
        }
        const int first_weekday = detail::weekday_of(first);
        for (int w = 0; w < 7; ++w) {
          if ((r.every_weekday & (1U << w)) == 0) continue;
          for (int day = 1 + (w - first_weekday + 7) % 7; day <= length; day += 7) out.push_back(first + day - 1);
        }
      } else if (r.has_bymonthday) {
        // A negative day counts back from the month's last day, and only within the month.
        for (const std::int32_t d : r.month_days) {
          if (d > 0 && d <= length) out.push_back(first + d - 1);
          if (d < 0 && -d <= length) out.push_back(first + length + d);
        }
      } else if (start.day <= length) {
        out.push_back(first + start.day - 1);
      }
      return true;
    }
    case Freq::Yearly: {
      const std::int64_t year = start.year + step;
      if (year > detail::kMaxYear) return false;
      if (start.day <= detail::days_in_month(year, start.month)) {
        out.push_back(civil::days_from_civil(year, start.month, start.day));
      }
      return true;
    }
    case Freq::None:
      return false;
  }
  return false;
}

// Whether an occurrence starting at `start` and lasting `length` seconds touches [from, to); the
// length is unsigned so that an event from the far past to the far future keeps its true end.
bool touches(std::int64_t start, std::uint64_t length, std::int64_t from, std::int64_t to) {
  if (start >= to) return false;
  if (from < start) return true;
  return static_cast<std::uint64_t>(from) - static_cast<std::uint64_t>(start) < length;
}

std::vector<std::int64_t> once(const IcsEvent& event, std::uint64_t length, std::int64_t from, std::int64_t to) {
  if (touches(event.starts, length, from, to)) return {event.starts};
  return {};
}

}  // namespace

std::optional<Date> nth_weekday(std::int32_t year, int month, int weekday, std::int32_t n) {
  if (n == 0 || month < 1 || month > 12 || weekday < 0 || weekday > 6 || year < detail::kMinYear ||
      year > detail::kMaxYear) {
    return std::nullopt;
  }
  const int length = detail::days_in_month(year, month);
  std::int64_t day = 0;
  if (n > 0) {
    const int first_weekday = detail::weekday_of(civil::days_from_civil(year, month, 1));
    day = 1 + (weekday - first_weekday + 7) % 7 + 7 * (static_cast<std::int64_t>(n) - 1);
  } else {
    const int last_weekday = detail::weekday_of(civil::days_from_civil(year, month, length));
    day = length - (last_weekday - weekday + 7) % 7 - 7 * (-static_cast<std::int64_t>(n) - 1);
  }
  if (day < 1 || day > length) return std::nullopt;
  return Date{year, month, static_cast<int>(day)};
}

std::vector<std::int64_t> occurrences(const IcsEvent& event, std::int64_t from, std::int64_t to) {
  // A negative length counts as 0; any other fits an unsigned 64-bit number exactly.
  const std::uint64_t duration = event.ends <= event.starts ? 0
                                                            : static_cast<std::uint64_t>(event.ends) -
                                                                  static_cast<std::uint64_t>(event.starts);
  if (!event.rrule) return once(event, duration, from, to);
  const Rule rule = read_rule(*event.rrule);
  if (rule.interval < 1 || rule.interval > RecurLimits::max_interval || rule.freq == Freq::None) {
    return once(event, duration, from, to);
  }
  const date::time_zone* zone = event.tz ? detail::database_zone(*event.tz) : nullptr;
  const std::optional<std::int64_t> start_wall = detail::wall_of(zone, event.starts);
  if (!start_wall) return once(event, duration, from, to);
  const std::int64_t start_day = detail::day_of(*start_wall);
  const std::int64_t time_of_day = detail::second_of_day(*start_wall);
  const detail::Ymd start = detail::ymd_of(start_day);

  std::vector<std::int64_t> skipped = event.exdates;
  std::sort(skipped.begin(), skipped.end());

  std::vector<std::int64_t> result;
  std::vector<std::int64_t> days;
  std::uint64_t counted = 0;
  for (std::int64_t k = 0; k < RecurLimits::max_periods; ++k) {
    days.clear();
    if (!period_days(rule, start, start_day, rule.interval * k, days)) break;
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    for (const std::int64_t d : days) {
      const std::optional<std::int64_t> s = detail::instant_of(zone, d * kSecondsPerDay + time_of_day);
      if (!s || *s < event.starts) continue;
      if (rule.until && *s > *rule.until) return result;
      if ((rule.count && counted >= *rule.count) || *s >= to) return result;
      ++counted;
      if (touches(*s, duration, from, to) && !std::binary_search(skipped.begin(), skipped.end(), *s)) {
        result.push_back(*s);
      }
    }
  }
  return result;
}

}  // namespace velmio::ics
