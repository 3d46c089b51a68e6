// Dates in payment mail: every written form, a year taken from the mail's date and rolled across
// New Year, leap days, service periods around spaced and unspaced dashes, the reach of a cue, and
// dates outside the supported years read as no date.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/civil.h"
#include "subscriptions/dates.h"

namespace velmio::subscriptions {
namespace {

std::int64_t noon(std::int64_t y, std::int64_t m, std::int64_t d) { return *noon_of(y, m, d); }
std::int64_t at(std::int64_t y, std::int64_t m, std::int64_t d, std::int64_t hour) {
  return civil::days_from_civil(y, m, d) * 86'400 + hour * 3'600;
}

const std::int64_t kMarch10 = at(2025, 3, 10, 9);

std::vector<std::int64_t> days_of(std::string_view text, std::int64_t mail_date) {
  std::vector<std::int64_t> out;
  for (const FoundDate& d : dates_in(text, mail_date)) out.push_back(d.unix);
  return out;
}

TEST(DatesIn, EveryWrittenForm) {
  struct Case {
    std::string text;
    std::int64_t mail_date;
    std::vector<std::int64_t> want;
  };
  const std::int64_t march14 = noon(2025, 3, 14);
  const Case cases[] = {
      {"2025-03-14,", kMarch10, {march14}},
      {"2025-03-14T10:00", kMarch10, {}},
      {"1999-01-01", kMarch10, {noon(1999, 1, 1)}},
      {"March 14th, 2025", kMarch10, {march14}},
      {"14 March 2025", kMarch10, {march14}},
      {"14th of March 2025", kMarch10, {march14}},
      {"Mar. 14 2025", kMarch10, {march14}},
      {"(March 14, 2025)", kMarch10, {march14}},
      {"March 2025", kMarch10, {}},
      {"14 March 1999", kMarch10, {march14}},  // 1999 is no year of these mails: the mail's year
      {"March 5", kMarch10, {noon(2026, 3, 5)}},
      {"March 10", kMarch10, {noon(2025, 3, 10)}},
      {"March 12", kMarch10, {noon(2025, 3, 12)}},
      {"the 3rd of March", kMarch10, {noon(2026, 3, 3)}},
      {"January 3", at(2025, 12, 20, 9), {noon(2026, 1, 3)}},
      {"February 29", kMarch10, {}},
      {"February 29", at(2024, 1, 10, 9), {noon(2024, 2, 29)}},
      {"February 29", at(2024, 3, 10, 9), {}},  // passed, and 2025 has none
      {"29 February 2024", kMarch10, {noon(2024, 2, 29)}},
      {"29 February 2025", kMarch10, {}},
      {"30 February 2024", kMarch10, {}},
      {"2025-13-01 2025-02-30", kMarch10, {}},
      {"1\u20138 March 2025", kMarch10, {}},
      {"Mayor 5, 2025", kMarch10, {}},
      {"order 123 of 2025", kMarch10, {}},
      // Years outside 1 to 9999 give no date: later sums of periods stay in range.
      {"9999-12-31", kMarch10, {noon(9999, 12, 31)}},
      {"0000-01-01 0999-01-01", kMarch10, {noon(999, 1, 1)}},
      {"January 3", at(9999, 12, 20, 9), {}},
      {"March 5", std::numeric_limits<std::int64_t>::max(), {}},
      {"March 5", std::numeric_limits<std::int64_t>::min(), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(days_of(c.text, c.mail_date), c.want) << c.text;
}

TEST(DatesIn, GivesEachDateWithItsTokensOffset) {
  const std::string text = "Paid on 3rd of June 2025, next on\t2025-07-01.";
  const std::vector<FoundDate> want = {{8, noon(2025, 6, 3)}, {34, noon(2025, 7, 1)}};
  EXPECT_EQ(dates_in(text, kMarch10), want);
}

TEST(MonthOf, NamesAndShortForms) {
  const char* names[] = {"january", "february", "march",     "april",   "may",      "june",
                         "july",    "august",   "september", "october", "november", "december"};
  const char* shorts[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int m = 1; m <= 12; ++m) {
    EXPECT_EQ(month_of(names[m - 1]), m) << names[m - 1];
    EXPECT_EQ(month_of(shorts[m - 1]), m) << shorts[m - 1];
  }
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"Sept.", 9}, {"sept", 9},  {"Ma", std::nullopt},   {"Mayo", std::nullopt}, {"mayor", std::nullopt},
      {"JUNE", 6},  {"Decem", 12}, {"janu", 1},           {"Dec...", 12},         {"", std::nullopt},
      {"Oct.", 10}, {"marc", 3},   {"martian", std::nullopt}};
  for (const auto& [word, want] : cases) EXPECT_EQ(month_of(word), want) << word;
}

TEST(RangeIn, ServicePeriods) {
  const std::string pad39 = std::string(28, ' ');  // puts the second date 39 bytes after the first
  struct Case {
    std::string text;
    std::optional<ServicePeriod> want;
  };
  const ServicePeriod march{noon(2025, 3, 1), noon(2025, 4, 1)};
  const Case cases[] = {
      {"Mar 1, 2025 \u2013 Apr 1, 2025", march},
      {"Mar 1, 2025\u2013Apr 1, 2025", march},
      {"1 Mar 2025\u20141 Apr 2025", march},
      {"Jan 1, 2025 \u2013 Jan 20, 2025", std::nullopt},  // 19 days is no period
      {"Jan 1, 2025 - Jan 8, 2025", ServicePeriod{noon(2025, 1, 1), noon(2025, 1, 8)}},
      {"Jan 1, 2025 \u2013 Jul 1, 2025", ServicePeriod{noon(2025, 1, 1), noon(2025, 7, 1)}},
      {"Apr 1, 2025 \u2013 Mar 1, 2025", std::nullopt},  // backwards
      {"1\u20138 March 2025", std::nullopt},
      {"Mar 1, 2025" + pad39 + "Apr 1, 2025", march},
      {"Mar 1, 2025" + pad39 + " Apr 1, 2025", std::nullopt},  // 40 bytes apart
      {"Mar 1, 2025", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(range_in(c.text, kMarch10), c.want) << c.text;
}

TEST(DateAfter, CueReachAndFallback) {
  const std::int64_t march1 = at(2025, 3, 1, 9);
  const std::string_view renews[] = {"renews"};
  EXPECT_EQ(date_after("Your plan renews on March 14, 2025", march1, renews), noon(2025, 3, 14));
  // A date a day before the mail counts only within a cue's reach (120 bytes); beyond it the first
  // date after the mail answers.
  const auto text = [](std::size_t gap) {
    return "Renews" + std::string(gap - 6, '.') + " February 28, 2025 and again April 1, 2025";
  };
  EXPECT_EQ(date_after(text(118), march1, renews), noon(2025, 2, 28));
  EXPECT_EQ(date_after(text(119), march1, renews), noon(2025, 4, 1));
  EXPECT_EQ(date_after("renews on 2025-02-26, paid 2025-02-20", march1, renews), std::nullopt);
  EXPECT_EQ(date_after("paid 2025-02-20, then 2025-03-20", march1, renews), noon(2025, 3, 20));
}

}  // namespace
}  // namespace velmio::subscriptions
