// The records of recurring payments that reading one mail needs: the billing period, the mail as
// the gathering hands it over, and what one reading finds in it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The state of a recurring payment, in declaration order; written in JSON by `status_name`.
enum class Status { Active, Failed, Ending, Cancelled, Unsure, Stopped };

// "active", "failed", "ending", "cancelled", "unsure", "stopped".
std::string_view status_name(Status s);
// The status a name stands for; any other text is none.
std::optional<Status> status_named(std::string_view name);

// One recurring payment as the front end shows it.
struct Subscription {
  std::string key;
  std::string name;
  std::optional<std::int64_t> account_id;
  std::vector<std::string> addresses;
  std::optional<double> amount;
  std::optional<std::string> currency;
  std::optional<Period> period;
  bool period_sure = false;
  std::optional<std::int64_t> last_paid;
  std::optional<std::int64_t> next;
  bool next_sure = false;
  Status status = Status::Active;
  std::optional<std::int64_t> ends;
  std::uint64_t payments = 0;
  bool manual = false;
  bool edited = false;
  bool operator==(const Subscription&) const = default;
};

// A payment entered by hand, as the user's layer keeps it.
struct Manual {
  std::string key;  // "manual:" and 16 lower-case hexadecimal digits
  std::string name;
  double amount = 0;
  std::string currency;
  Period period = Period::Month;
  std::optional<std::int64_t> next;
  bool operator==(const Manual&) const = default;
};

// The user's correction of one payment; an absent field leaves the worked-out value alone.
struct Edit {
  std::optional<std::string> name;
  std::optional<double> amount;
  std::optional<std::string> currency;
  std::optional<Period> period;
  std::optional<std::int64_t> next;
  std::optional<Status> status;
  bool hidden = false;
  bool operator==(const Edit&) const = default;
};

}  // namespace velmio::subscriptions
