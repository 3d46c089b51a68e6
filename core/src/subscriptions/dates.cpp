// Reading dates in payment mail; see dates.h.
#include "subscriptions/dates.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "base/civil.h"
#include "base/decimal.h"
#include "base/text.h"

namespace velmio::subscriptions {

namespace {

constexpr std::int64_t kDay = 86'400;
constexpr std::int64_t kNoon = 43'200;

// The words a month name longer than three letters must be part of.
constexpr std::string_view kMonthWords =
    "january february march april may june july august september october november december sept";

// "1st", "22nd" and "14" give the day; 1 to 31.
std::optional<int> day_reading(std::string_view token) {
  std::string_view t = text::letters_inside(token);
  while (!t.empty() && ((t.back() >= 'a' && t.back() <= 'z') || (t.back() >= 'A' && t.back() <= 'Z')))
    t.remove_suffix(1);
  const auto d = decimal::parse_unsigned(t, 31);
  if (!d || *d < 1) return std::nullopt;
  return static_cast<int>(*d);
}

// A written year: 2000 to 2100, so an order number or an amount is not taken for one.
std::optional<std::int64_t> year_reading(std::string_view token) {
  const auto y = decimal::parse_signed(text::letters_inside(token));
  if (!y || *y < 2000 || *y > 2100) return std::nullopt;
  return *y;
}

// "2025-03-14": the year part is four bytes; the calendar decides the rest.
std::optional<std::int64_t> iso_reading(std::string_view token) {
  const std::size_t first = token.find('-');
  if (first != 4) return std::nullopt;
  const std::size_t second = token.find('-', first + 1);
  if (second == std::string_view::npos || token.find('-', second + 1) != std::string_view::npos)
    return std::nullopt;
  const auto y = decimal::parse_signed(token.substr(0, first));
  const auto m = decimal::parse_signed(token.substr(first + 1, second - first - 1));
  const auto d = decimal::parse_signed(token.substr(second + 1));
  if (!y || !m || !d) return std::nullopt;
  return noon_of(*y, *m, *d);
}

struct Reference {
  std::int64_t year;
  std::int64_t noon;  // 12:00 UTC of the mail's day
};

std::optional<Reference> reference_of(std::int64_t mail_date) {
  const std::int64_t days = civil::days_of(mail_date);
  const civil::Date c = civil::civil_from_days(days);
  if (c.year < kFirstYear || c.year > kLastYear) return std::nullopt;
  return Reference{c.year, days * kDay + kNoon};
}

// A day and month with the year taken from the token after them when it reads as one, else from
// the mail's date (rolled to the next year when the day has passed).
std::optional<std::int64_t> with_year(int month, int day, const std::vector<std::string_view>& tokens,
                                      std::size_t year_at, const std::optional<Reference>& ref) {
  if (year_at < tokens.size()) {
    if (const auto y = year_reading(tokens[year_at])) return noon_of(*y, month, day);
  }
  if (!ref) return std::nullopt;
  const auto same_year = noon_of(ref->year, month, day);
  if (!same_year) return std::nullopt;
  if (*same_year >= ref->noon) return same_year;
  return noon_of(ref->year + 1, month, day);
}

std::optional<std::int64_t> date_at(const std::vector<std::string_view>& tokens, std::size_t i,
                                    const std::optional<Reference>& ref) {
  const std::string_view token = text::letters_inside(tokens[i]);
  if (const auto iso = iso_reading(token)) return iso;
  if (const auto month = month_of(token)) {
    if (i + 1 < tokens.size()) {
      if (const auto day = day_reading(tokens[i + 1])) return with_year(*month, *day, tokens, i + 2, ref);
    }
  }
  const auto day = day_reading(tokens[i]);
  if (!day || i + 1 >= tokens.size()) return std::nullopt;
  std::size_t at = i + 1;
  if (text::letters_inside(tokens[at]) == "of") ++at;
  if (at >= tokens.size()) return std::nullopt;
  const auto month = month_of(text::letters_inside(tokens[at]));
  if (!month) return std::nullopt;
  return with_year(*month, *day, tokens, at + 1, ref);
}

bool in_period_window(std::int64_t days) {
  return (days >= 6 && days <= 8) || (days >= 27 && days <= 32) || (days >= 85 && days <= 95) ||
         (days >= 175 && days <= 190) || (days >= 358 && days <= 372);
}

}  // namespace

std::optional<std::int64_t> noon_of(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (year < kFirstYear || year > kLastYear || !civil::is_valid_date(year, month, day)) return std::nullopt;
  return civil::days_from_civil(year, month, day) * kDay + kNoon;
}

std::optional<int> month_of(std::string_view word) {
  // Lower-casing shrinks a character to no less than a third of its bytes, so a longer word can't
  // be part of the month words and needs no lower-casing to be refused.
  if (word.size() > 3 * kMonthWords.size()) return std::nullopt;
  std::string w = text::lower(word);
  while (!w.empty() && w.back() == '.') w.pop_back();
  if (w.size() <= 2) return std::nullopt;
  static constexpr std::string_view kShort[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                "jul", "aug", "sep", "oct", "nov", "dec"};
  const auto found = std::find(std::begin(kShort), std::end(kShort), std::string_view(w).substr(0, 3));
  if (found == std::end(kShort)) return std::nullopt;
  if (w.size() > 3 && kMonthWords.find(w) == std::string_view::npos) return std::nullopt;
  return static_cast<int>(found - std::begin(kShort)) + 1;
}

std::vector<FoundDate> dates_in(std::string_view text, std::int64_t mail_date) {
  const std::optional<Reference> ref = reference_of(mail_date);
  const std::vector<std::string_view> tokens = text::split_white_space(text);
  std::vector<FoundDate> out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (const auto unix = date_at(tokens, i, ref))
      out.push_back({static_cast<std::uint64_t>(tokens[i].data() - text.data()), *unix});
  }
  return out;
}

std::optional<ServicePeriod> range_in(std::string_view text, std::int64_t mail_date) {
  // "1 Mar–1 Apr": a dash between two dates splits them into tokens of their own.
  std::string spaced;
  spaced.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("\u2013") || rest.starts_with("\u2014")) {
      spaced += " \u2013 ";
      i += 2;
    } else {
      spaced.push_back(text[i]);
    }
  }
  const std::vector<FoundDate> dates = dates_in(spaced, mail_date);
  for (std::size_t i = 0; i + 1 < dates.size(); ++i) {
    const FoundDate& a = dates[i];
    const FoundDate& b = dates[i + 1];
    if (b.at <= a.at || b.at - a.at >= 40 || a.unix >= b.unix) continue;
    if (in_period_window((b.unix - a.unix) / kDay)) return ServicePeriod{a.unix, b.unix};
  }
  return std::nullopt;
}

std::optional<std::int64_t> date_after(std::string_view text, std::int64_t mail_date,
                                       std::span<const std::string_view> cues) {
  const std::string lowered = text::lower(text);
  std::vector<std::uint64_t> cue_starts;
  for (std::string_view cue : cues) {
    if (cue.empty()) continue;
    for (std::size_t at = lowered.find(cue); at != std::string::npos; at = lowered.find(cue, at + 1))
      cue_starts.push_back(at);
  }
  std::sort(cue_starts.begin(), cue_starts.end());
  const std::vector<FoundDate> dates = dates_in(text, mail_date);
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t earliest = mail_date < kMin + kDay ? kMin : mail_date - kDay;
  for (const FoundDate& d : dates) {
    if (d.unix < earliest) continue;
    // The nearest cue at or before the date decides whether one lies within reach.
    const auto after = std::upper_bound(cue_starts.begin(), cue_starts.end(), d.at);
    if (after != cue_starts.begin() && d.at - *(after - 1) < 120) return d.unix;
  }
  for (const FoundDate& d : dates) {
    if (d.unix > mail_date) return d.unix;
  }
  return std::nullopt;
}

}  // namespace velmio::subscriptions
