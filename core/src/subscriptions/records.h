// The records of recurring payments that reading one mail needs: the billing period, the mail as
// the gathering hands it over, and what one reading finds in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmio::subscriptions {

// The billing period of a payment, in declaration order; written in JSON by `period_name`.
enum class Period { Week, Month, Quarter, HalfYear, Year };

// "week", "month", "quarter", "half_year", "year".
std::string_view period_name(Period p);
// The period a name stands for; any other text is none (a reading error to the caller).
std::optional<Period> period_named(std::string_view name);

// One candidate message as the gathering passes it on. `text` is the plain text of the body, cut
// to 8,000 characters (the stored snippet when there is no body text).
struct Mail {
  std::string from_name;
  std::string from_addr;
  std::string subject;
  std::string text;
  std::int64_t account_id = 0;
  std::int64_t date = 0;  // Unix seconds
  bool bulk = false;      // an unsubscribe link, or sorted as a promotion or a newsletter
};

// What a mail says happened, in declaration order.
enum class SeenKind { Receipt, Notice, Cancellation, Failure };

// A price: one of the currency codes of the amount scanner and an amount greater than 0, finite.
struct Money {
  std::string currency;  // three upper-case letters
  double amount = 0;
  bool operator==(const Money&) const = default;
};

// One reading of one mail.
struct Seen {
  SeenKind kind = SeenKind::Receipt;
  std::int64_t date = 0;              // the mail's date
  std::optional<std::int64_t> next;   // next charge, or the day access ends (12:00 UTC)
  std::optional<Money> money;
  bool recurring = false;             // the mail speaks of a recurring payment
  bool subject_cue = false;           // "subscription", "renew" or "membership" in the subject
  std::optional<Period> period;
};

}  // namespace velmio::subscriptions
