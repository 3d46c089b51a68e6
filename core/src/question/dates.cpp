// The date reading; see dates.h.
//
// Days are counted from 1970-01-01 (civil.h) and turned into instants only at the end, by the
// zone's midnight rule, so a week across a daylight-saving change still runs from midnight to
// midnight. "past N days" is the one form counted in seconds from now; its product and its
// difference are checked, since N is whatever the user typed.
#include "question/dates.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <unicode/uchar.h>

#include "base/checked.h"
#include "base/text.h"
#include "base/utf8.h"
#include "question/cues_internal.h"
#include "question/question.h"

namespace velmio::question {

namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kFirstYear = 1990;
constexpr std::int64_t kLastYear = 2100;

constexpr std::string_view kMonthPrepositions[] = {"in", "from", "during", "for"};

// Monday 0 to Sunday 6; 1970-01-01 was a Thursday.
int weekday_of(std::int64_t day) {
  const std::int64_t r = (day + 3) % 7;
  return static_cast<int>(r < 0 ? r + 7 : r);
}

std::optional<int> weekday_named(std::string_view word) {
  for (std::size_t i = 0; i < std::size(cues::kWeekdays); ++i) {
    if (cues::kWeekdays[i] == word) return static_cast<int>(i);
  }
  return std::nullopt;
}

// An optional sign and one or more decimal digits that fit T exactly.
template <class T>
std::optional<T> whole_number(std::string_view w) {
  bool negative = false;
  if (!w.empty() && (w.front() == '+' || w.front() == '-')) {
    negative = w.front() == '-';
    w.remove_prefix(1);
  }
  if (w.empty()) return std::nullopt;
  T value = 0;
  for (char c : w) {
    if (c < '0' || c > '9') return std::nullopt;
    const T digit = static_cast<T>(c - '0');
    // Negative numbers are built downwards, so the most negative value is readable too.
    if (__builtin_mul_overflow(value, T{10}, &value)) return std::nullopt;
    if (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value))
      return std::nullopt;
  }
  return value;
}

bool digits_only(std::string_view w) {
  return std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The text with the first occurrence of `phrase` replaced by one space; unchanged without one.
std::string replaced_first(std::string_view text, std::string_view phrase) {
  const std::size_t at = cues::find(text, phrase);
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  out += ' ';
  out += text.substr(at + phrase.size());
  return out;
}

// The days a reading counts from.
struct Days {
  std::int64_t today;        // D0
  civil::Date date;          // D0's date
  std::int64_t week;         // the Monday of D0's week
  std::int64_t month;        // the first of D0's month
  std::int64_t last_month;   // the first of the month before
  std::int64_t year;         // the first of January of D0's year
  std::int64_t last_year;    // the first of January of the year before
};

Days days_at(std::int64_t now, const Zone& zone) {
  Days d{};
  d.today = zone.day_of(now);
  d.date = civil::civil_from_days(d.today);
  d.week = d.today - weekday_of(d.today);
  d.month = civil::days_from_civil(d.date.year, d.date.month, 1);
  d.last_month = d.date.month == 1 ? civil::days_from_civil(d.date.year - 1, 12, 1)
                                   : civil::days_from_civil(d.date.year, d.date.month - 1, 1);
  d.year = civil::days_from_civil(d.date.year, 1, 1);
  d.last_year = civil::days_from_civil(d.date.year - 1, 1, 1);
  return d;
}

struct Fixed {
  std::string_view phrase;
  std::int64_t after;                  // a day
  std::optional<std::int64_t> before;  // a day
};

// The fixed phrases in the order they are tested.
std::array<Fixed, 13> fixed_phrases(const Days& d) {
  return {{
      {"this morning", d.today, d.today + 1},
      {"tonight", d.today, d.today + 1},
      {"today", d.today, d.today + 1},
      {"yesterday", d.today - 1, d.today},
      {"tomorrow", d.today + 1, d.today + 2},
      {"this week", d.week, d.week + 7},
      {"last week", d.week - 7, d.week},
      {"past week", d.week - 7, d.week},
      {"next week", d.week + 7, d.week + 14},
      {"this month", d.month, std::nullopt},
      {"last month", d.last_month, d.month},
      {"this year", d.year, std::nullopt},
      {"last year", d.last_year, d.year},
  }};
}

// What one word rule read: the range and the phrase as built from the cleaned words.
struct Found {
  TimeRange range;
  bool dated = false;
  std::string phrase;
};

// A cleaned word with the sign typed right before it: cleaning drops a leading "-" (and "+") with
// the other punctuation, but "last -2 days" means two days ahead.
std::string_view with_sign(std::string_view raw, std::string_view cleaned) {
  if (cleaned.empty()) return cleaned;
  const auto at = static_cast<std::size_t>(cleaned.data() - raw.data());
  if (at == 0 || (raw[at - 1] != '-' && raw[at - 1] != '+')) return cleaned;
  return raw.substr(at - 1, cleaned.size() + 1);
}

struct Reader {
  const std::vector<std::string_view>& raw;
  const std::vector<std::string_view>& words;
  std::int64_t now;
  const Zone& zone;
  const Days& days;

  std::string_view at(std::size_t i) const { return i < words.size() ? words[i] : std::string_view{}; }
  std::int64_t start(std::int64_t day) const { return zone.start_of_day(day); }

  // a. "since" a weekday: from the most recent such day, today included.
  std::optional<Found> since(std::string_view w, std::string_view w1) const {
    if (w != "since") return std::nullopt;
    const auto named = weekday_named(w1);
    if (!named) return std::nullopt;
    const int back = ((weekday_of(days.today) - *named) % 7 + 7) % 7;
    return Found{{start(days.today - back), std::nullopt}, false, std::string(w) + " " + std::string(w1)};
  }

  // b. "past" or "last" N days, counted in seconds back from now (w2 starting "day" means w1
  // exists).
  std::optional<Found> past_days(std::size_t i) const {
    const std::string_view w = at(i), w2 = at(i + 2);
    if ((w != "past" && w != "last") || w2.size() < 3 || !w2.starts_with("day")) return std::nullopt;
    const std::string_view w1 = with_sign(raw[i + 1], words[i + 1]);
    const auto n = whole_number<std::int64_t>(w1);
    if (!n) return std::nullopt;
    const auto span = checked::mul(*n, kSecondsPerDay);
    if (!span) return std::nullopt;
    const auto after = checked::sub(now, *span);
    if (!after) return std::nullopt;
    return Found{{*after, std::nullopt}, false, std::string(w) + " " + std::string(w1) + " " + std::string(w2)};
  }

  // c. A month, after a preposition or alone, with or without its year.
  std::optional<Found> month(std::size_t i) const {
    const std::string_view w = at(i);
    std::string_view month_word, year_word, preposition;
    if (cues::is_one_of(w, kMonthPrepositions)) {
      preposition = w;
      month_word = at(i + 1);
      year_word = at(i + 2);
    } else if (w.size() >= 4 && w != "march" && (i == 0 || !day_number(at(i - 1))) && !day_number(at(i + 1))) {
      month_word = w;
      year_word = at(i + 1);
    } else {
      return std::nullopt;
    }
    const auto m = month_of(month_word);
    if (!m) return std::nullopt;
    std::int64_t year = days.date.year - (*m > static_cast<int>(days.date.month) ? 1 : 0);
    const auto typed_year = whole_number<std::int32_t>(year_word);
    if (typed_year && *typed_year >= kFirstYear && *typed_year <= kLastYear) year = *typed_year;
    const std::int64_t first = civil::days_from_civil(year, *m, 1);
    const std::int64_t next = *m == 12 ? civil::days_from_civil(year + 1, 1, 1) : civil::days_from_civil(year, *m + 1, 1);
    std::string phrase;
    if (!preposition.empty()) phrase = std::string(preposition) + " ";
    phrase += month_word;
    if (year_word == std::to_string(year)) {
      // Appended a piece at a time: GCC 12's optimiser misreads `" " + std::string(...)` here as an
      // overlapping copy and, with warnings as errors, fails the Release build.
      phrase += ' ';
      phrase += year_word;
    }
    return Found{{start(first), start(next)}, true, std::move(phrase)};
  }

  // d. A calendar day of the current year: "3 june", "june 3" ("may" takes digits only).
  std::optional<Found> calendar_day(std::string_view w, std::string_view w1) const {
    std::optional<int> day, month;
    if (const auto d = day_number(w); d && month_of(w1)) {
      day = d;
      month = month_of(w1);
    } else if (const auto m = month_of(w); m && day_number(w1) && (w != "may" || (!w1.empty() && digits_only(w1)))) {
      day = day_number(w1);
      month = m;
    }
    if (!day || !civil::is_valid_date(days.date.year, *month, *day)) return std::nullopt;
    const std::int64_t first = civil::days_from_civil(days.date.year, *month, *day);
    return Found{{start(first), start(first + 1)}, true, std::string(w) + " " + std::string(w1)};
  }

  std::optional<Found> read() const {
    for (std::size_t i = 0; i < words.size(); ++i) {
      const std::string_view w = words[i], w1 = at(i + 1);
      if (auto f = since(w, w1)) return f;
      if (auto f = past_days(i)) return f;
      if (auto f = month(i)) return f;
      if (auto f = calendar_day(w, w1)) return f;
    }
    return std::nullopt;
  }
};

}  // namespace

DateReading read_dates(std::string_view lowered, std::int64_t now, const Zone& zone) {
  const Days days = days_at(now, zone);
  DateReading out;
  for (const Fixed& f : fixed_phrases(days)) {
    if (cues::find(lowered, f.phrase) == std::string_view::npos) continue;
    out.range.after = zone.start_of_day(f.after);
    if (f.before) out.range.before = zone.start_of_day(*f.before);
    // The phrase goes with a possessive ending, so "last week's" leaves no lone "s" behind.
    const std::string phrase(f.phrase);
    for (const std::string& form : {phrase + "'s", phrase + "\u2019s", phrase}) {
      if (cues::find(lowered, form) == std::string_view::npos) continue;
      out.rest = replaced_first(lowered, form);
      break;
    }
    return out;
  }

  const std::vector<std::string_view> raw = text::split_white_space(lowered);
  std::vector<std::string_view> words;
  for (std::string_view r : raw) words.push_back(clean(r));
  const Reader reader{raw, words, now, zone, days};
  const auto found = reader.read();
  if (!found) {
    out.rest = std::string(lowered);
    return out;
  }
  out.range = found->range;
  out.dated = found->dated;
  out.rest = replaced_first(lowered, found->phrase);
  return out;
}

std::optional<TimeRange> dates_of(std::string_view phrase, std::int64_t now, const Zone& local) {
  const DateReading r = read_dates(lower(phrase), now, local);
  if (!r.range.after && !r.range.before) return std::nullopt;
  return r.range;
}

std::int64_t start_of(const civil::Date& date, const Zone& local) {
  return local.start_of_day(civil::days_from_civil(date.year, date.month, date.day));
}

std::optional<int> month_of(std::string_view word) {
  for (const cues::MonthWord& m : cues::kMonths) {
    if (m.word == word) return m.month;
  }
  return std::nullopt;
}

std::optional<int> day_number(std::string_view word) {
  // Drop the letters at the end ("st", "nd", "rd", "th", or any others).
  std::size_t end = 0;
  for (std::size_t at = 0; at < word.size();) {
    const char32_t c = utf8::next_char(word, at);
    if (!u_isUAlphabetic(static_cast<UChar32>(c))) end = at;
  }
  std::string_view rest = word.substr(0, end);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty() || !digits_only(rest)) return std::nullopt;
  int value = 0;
  for (char c : rest) {
    value = value * 10 + (c - '0');
    if (value > 31) return std::nullopt;  // also keeps a long run of digits from overflowing
  }
  if (value < 1) return std::nullopt;
  return value;
}

}  // namespace velmio::question
