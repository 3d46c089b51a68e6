// Reading one payment mail; see reading.h.
#include "subscriptions/reading.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "subscriptions/dates.h"

namespace velmio::subscriptions {

namespace {

using Phrases = std::span<const std::string_view>;

// ---- the phrase lists; each is tested as plain substrings of a lower-cased view

// Subject words of a one-off payment or of money that is not a subscription's.
constexpr std::string_view kOneOffSubject[] = {
    "lifetime",  "one-time",  "one time",        "refund",          "renew now",      "expire in",   "will expire",
    "a charge was", "money added", "new sale",   "made a sale",     "sold for",       "new order from",
    "trial cancelled:", "trial canceled:", "auto conversion", "direct debit", "deposited", "reinvestment"};

// Head phrases of a one-off purchase.
constexpr std::string_view kOneOffHead[] = {
    "lifetime access",   "lifetime license",  "lifetime deal",    "lifetime plan",
    "one-time purchase", "one time purchase", "one-time payment", "no renewals",
    "pay once",          "auto-recharge",     "credits qty",      "order type one-time"};

// Subject words of a promotion.
constexpr std::string_view kPromotion[] = {"offer",  "% off",     "discount",     "cashback",   "cash back",
                                           "deal",   " sale",     "save up to",   "get up to",  "coupon",
                                           "promo",  "black friday", "limited time", "lifetime"};

// Subject words of a payment made.
constexpr std::string_view kReceiptWords[] = {
    "receipt",           "invoice",           "subscription payment",     "payment confirmation",
    "payment confirmed", "payment successful", "payment received",        "renewed",
    "renewal confirmation", "thanks for your payment", "thank you for your payment", "your subscription",
    "subscription is confirmed", "subscription confirmed"};

// Subject words of a payment that failed.
constexpr std::string_view kFailureWords[] = {
    "payment failed",          "payment declined",         "payment was declined",
    "card was declined",       "card declined",            "couldn't process your payment",
    "could not process your payment", "unable to process your payment", "unable to charge",
    "couldn't charge",         "could not charge",         "update your payment",
    "update your card",        "update your billing",      "problem with your payment",
    "issue with your payment", "payment issue",            "payment past due",
    "is past due",             "was unsuccessful",         "payment failure",
    "billing problem",         "didn't go through",        "did not go through",
    "update payment details",  "auto-renewals failed",     "renewal failed"};

// Subject words of a renewal or charge to come.
constexpr std::string_view kNoticeWords[] = {
    "will renew",       "renews on",       "renews soon",      "renew soon",     "renewing soon",
    "about to renew",   "renewal reminder", "upcoming renewal", "upcoming payment", "upcoming charge",
    "upcoming invoice", "renewal notice",  "trial ends",       "trial is ending", "trial will end",
    "will be charged",  "will be billed",  "will automatically renew"};

// Phrases of a cancelled or ended subscription (subject or head).
constexpr std::string_view kCancellation[] = {
    "subscription has been cancel", "subscription was cancel", "subscription is cancel",
    "subscription cancel",          "subscription has ended",  "subscription ended",
    "subscription has expired",     "subscription expired",    "plan has been cancel",
    "plan was cancel",              "plan cancel",             "membership has been cancel",
    "membership cancel",            "cancellation confirm",    "confirming your cancellation",
    "sorry to see you go",          "you've cancelled",        "you have cancelled",
    "you've canceled",              "you have canceled",       "will not renew",
    "won't renew",                  "auto-renew is off",       "auto-renewal has been turned off",
    "auto-renew has been turned off", "cancelled your",        "canceled your",
    "subscription canceled",        "access has ended",        "has been canceled",
    "has been cancelled"};

// Subject words that let a cancellation phrase in the head decide.
constexpr std::string_view kCancelWords[] = {"cancel", "ended", "expired"};

// Subject words of bank, wallet, shop and delivery mail.
constexpr std::string_view kBankAndShop[] = {
    "transaction alert", "transaction notification", "statement", "debited",      "credited",
    "transfer",          "shipped",          "on its way",       "out for delivery", "delivered",
    "your order",        "order #",          "order confirm",    "order placed",     "order received",
    "booking",           "your trip",        "e-ticket",         "top-up",           "top up",
    "recharge",          "refund",           "money sent",       "money received",   "you sent",
    "bill payment",      "billpay",          "credit card",      "card payment",     "card bill",
    "transaction",       "rtgs",             "beftn",            "npsb",             "you received",
    "you've received",   "you have received", "received from",   "payout",           "deposit",
    "withdraw",          "sent you",         "paid you",         "new sale",         "made a sale",
    "earnings",          "order summary",    "maturity",         "invoice payment",  "remittance"};

// Head words of a bank statement or transfer.
constexpr std::string_view kStatementWords[] = {
    "transaction id", "reference number", "from account",   "to account",        "beneficiary",
    "cardmember",     "card member",      "routing no",     "account number",    "available balance",
    "minimum payment", "minimum amount due", "statement balance", "delivery eta"};

// Subject words that keep a mail past the bank and shop filter, and the subject's cue.
constexpr std::string_view kSubscriptionSubject[] = {"subscription", "renew", "membership"};

// Words of a recurring payment anywhere in the mail.
constexpr std::string_view kRecurringWords[] = {
    "subscription", "subscribed", "renew",     "membership", "billing period", "billing cycle", "next billing",
    "next payment", "next charge", "per month", "per year",  "/month",         "/mo",           "/year",
    "/yr",          "a month",    "a year",    "monthly",    "annually",       "yearly",        "annual plan",
    "pro plan",     "your plan",  "recurring", "auto-renew", "per period",     "per subscription",
    "until you cancel"};

// Tested before the other period lists, so these words win when a mail also gives a monthly price.
constexpr std::string_view kYearWords[] = {"/year",      "/yr",    "per year", "a year",   "annual",
                                           "yearly",     "every year", "12 months", "1 year", "one year"};
constexpr std::string_view kMonthWords[] = {"/month",  "/mo",         "per month", "a month",
                                            "monthly", "every month", "1 month",   "one month"};
constexpr std::string_view kQuarterWords[] = {"quarterly", "every 3 months", "3 months"};
// The brackets around "7 days" matter: a bare "within 7 days" must not make a payment weekly.
constexpr std::string_view kWeekWords[] = {"/week", "per week", "weekly", "every week", "(7 days)"};

// Cues of the date a mail names, by kind.
constexpr std::string_view kRenewalDateCues[] = {"renews", "next billing", "next payment", "next charge"};
// Broader than the renewal cues, because they are used only after kind_of has found a notice,
// where a date near "due" or "charged" is likely the one meant.
constexpr std::string_view kNoticeDateCues[] = {"renew", "charged", "billed", "due",
                                                "on ",   "trial ends", "payment", "starting"};
// Used only for a cancellation, where the date wanted is the end of access and not a next payment.
constexpr std::string_view kAccessEndCues[] = {"until", "through", "ends on", "end on", "expires", "access", "end of"};

// Words near an amount that make it the one paid.
constexpr std::string_view kPaymentWords[] = {"charged", "amount paid", "you paid", "amount due",
                                              "paid",    "amount",      "renew",    "price"};

// ---- currencies

struct Symbol {
  // Matched byte for byte against the mail in its original case, so "rs" or "us$" is not found as
  // such.
  std::string_view text;
  // Several texts may share a code, as "Rs." and "Rs" do. The view points at a literal, so it
  // stays valid after the mail's text is gone.
  std::string_view code;
};

// Tried in this order; the first that matches wins ("US$" before "$", "Rs." before "Rs").
constexpr Symbol kSymbols[] = {
    {"US$", "USD"}, {"CA$", "CAD"}, {"C$", "CAD"},  {"A$", "AUD"},  {"AU$", "AUD"},  {"NZ$", "NZD"},
    {"R$", "BRL"},  {"HK$", "HKD"}, {"S$", "SGD"},  {"$", "USD"},   {"\u20ac", "EUR"}, {"\u00a3", "GBP"},
    {"\u00a5", "JPY"}, {"\u20b9", "INR"}, {"\u09f3", "BDT"}, {"\u20a9", "KRW"}, {"\u20b1", "PHP"},
    {"\u20ba", "TRY"}, {"\u20a6", "NGN"}, {"Rs.", "PKR"}, {"Rs", "PKR"}, {"Tk.", "BDT"}, {"Tk", "BDT"}};

// Upper case only: amounts are searched in the mail as written, so "5 usd" gives no amount. All
// codes have three letters, so none can hide another and their order is free.
constexpr std::string_view kCodes[] = {"USD", "EUR", "GBP", "CAD", "AUD", "NZD", "INR", "BDT", "PKR", "JPY", "CNY",
                                       "SGD", "HKD", "CHF", "SEK", "NOK", "DKK", "PLN", "BRL", "MXN", "ZAR", "AED",
                                       "SAR", "TRY", "KRW", "PHP", "IDR", "MYR", "THB", "VND", "NGN", "EGP", "KES"};

// Words of a display name that say nothing about whose name it is.
constexpr std::string_view kStopWords[] = {
    "billing", "receipts", "receipt", "payments",      "payment",      "invoices", "invoice", "team",
    "support", "accounts", "account", "no-reply",      "noreply",      "no",       "reply",   "notifications",
    "the",     "inc",      "inc.",    "llc",           "ltd",          "ltd.",     "via",     "subscriptions",
    "subscription", "store", "orders", "hq",           "app",          "-",        "|",       "\u00b7"};

// Matches inside words too: "renew" is found in "renewed" and "renewal". The phrases are
// lower-case, so the view must be lower-cased first; an empty list matches nothing.
bool has_any(std::string_view view, Phrases phrases) {
  for (std::string_view p : phrases) {
    if (view.find(p) != std::string_view::npos) return true;
  }
  return false;
}

// Compares whole words, unlike has_any, so "no" in a list does not match "nova".
bool has_any_equal(std::string_view word, Phrases list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Written by hand so the answer does not depend on the locale; the bytes of multi-byte characters
// count as neither letter nor digit.
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_letter(c) || is_ascii_digit(c); }

// The first `chars` characters of a text (ill-formed bytes count one each).
std::string_view first_chars(std::string_view s, std::size_t chars) {
  // `at` is a byte offset that moves a whole character at a time, so the cut never splits one. A
  // text shorter than `chars` comes back whole.
  std::size_t at = 0;
  for (std::size_t n = 0; n < chars && at < s.size(); ++n) utf8::next_char(s, at);
  return s.substr(0, at);
}

// True for bytes 0x80 to 0xBF, the second and later bytes of a UTF-8 character. The euro sign is
// E2 82 AC: its last two bytes match and its first does not.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// ---- amounts

struct Amount {
  // Where the amount's text begins: the currency in "$5", the first digit in "5 USD".
  // window_before looks back from here.
  std::size_t at = 0;
  std::string_view code;
  // Greater than zero in each amount that amounts_in returns.
  double value = 0;
};

// The bytes a symbol or code can start with: the scan tries the tables only at those.
constexpr std::array<bool, 256> kMayStartCurrency = [] {
  // Filled at compile time from both tables, so a new symbol or code is covered without a change
  // here. The index is cast to unsigned char because a plain char may be negative.
  std::array<bool, 256> may{};
  for (const Symbol& s : kSymbols) may[static_cast<unsigned char>(s.text.front())] = true;
  for (std::string_view c : kCodes) may[static_cast<unsigned char>(c.front())] = true;
  return may;
}();

// The currency code at `at` of `whole`, when one of the codes starts there.
std::optional<std::string_view> code_at(std::string_view whole, std::size_t at) {
  // Checks neither side of the code: currency_at looks at the character before it, amounts_in at
  // the one after.
  for (std::string_view code : kCodes) {
    if (whole.substr(at).starts_with(code)) return code;
  }
  return std::nullopt;
}

// A symbol or code that may start at `at`: a symbol starting with a letter ("Rs", "US$") and every
// code must not be glued to a word or number before it.
std::optional<std::pair<std::string_view, std::size_t>> currency_at(std::string_view whole, std::size_t at) {
  // Indexes `whole` directly, so `at` must be inside the text; the loop in amounts_in ensures
  // that.
  if (!kMayStartCurrency[static_cast<unsigned char>(whole[at])]) return std::nullopt;
  const bool boundary = at == 0 || !is_ascii_alnum(whole[at - 1]);
  for (const Symbol& s : kSymbols) {
    if (!whole.substr(at).starts_with(s.text)) continue;
    // Goes on instead of giving up, and the sign can still be found later: in "XUS$5" both "US$"
    // and "S$" are refused as glued to a letter, then the scan reaches "$" and reads USD.
    if (is_ascii_letter(s.text.front()) && !boundary) continue;
    return std::pair{s.code, s.text.size()};
  }
  if (!boundary) return std::nullopt;
  if (const auto code = code_at(whole, at)) return std::pair{*code, code->size()};
  return std::nullopt;
}

// The bytes of spaces and no-break spaces at `at`.
std::size_t spaces_at(std::string_view whole, std::size_t at) {
  std::size_t end = at;
  while (end < whole.size()) {
    if (whole[end] == ' ') {
      ++end;
    } else if (whole.substr(end).starts_with("\u00a0")) {
      // A no-break space takes two bytes in UTF-8 (C2 A0).
      end += 2;
    } else {
      break;
    }
  }
  return end - at;
}

// One pass from left to right that accepts a currency before its number or a code after it. The
// result is in text order, which money_in relies on for its first and last choices. The text must
// keep its case, since symbols and codes are matched as written.
std::vector<Amount> amounts_in(std::string_view whole) {
  std::vector<Amount> found;
  std::size_t at = 0;
  while (at < whole.size()) {
    if (const auto currency = currency_at(whole, at)) {
      const std::size_t after = at + currency->second;
      const std::size_t gap = spaces_at(whole, after);
      if (gap < 2) {
        if (const auto n = number_at(whole.substr(after + gap))) {
          // A zero price is passed over but not recorded, so "$0.00 today, then $9.99" gives just
          // 9.99.
          if (n->value > 0) found.push_back({at, currency->first, n->value});
          // Jumping past the number keeps its digits from being read again: in "USD 5 EUR" the 5
          // belongs to USD and is not also taken as euros.
          at = after + gap + n->span;
          continue;
        }
      }
    } else if (is_ascii_digit(whole[at]) &&
               (at == 0 || (whole[at - 1] != ',' && whole[at - 1] != '.' && !is_ascii_alnum(whole[at - 1])))) {
      // The digit starts a number of its own here. In "v2.5 USD" neither digit does, one following
      // a letter and the other a dot, so nothing is found.
      if (const auto n = number_at(whole.substr(at))) {
        const std::size_t after = at + n->span;
        const std::size_t code_start = after + spaces_at(whole, after);
        const auto code = code_at(whole, code_start);
        if (code && n->value > 0) {
          const std::size_t code_end = code_start + code->size();
          // A letter straight after the code means a longer word: "5 USDT" is not an amount in
          // USD.
          if (code_end == whole.size() || !is_ascii_letter(whole[code_end])) found.push_back({at, *code, n->value});
        }
        at = after;
        continue;
      }
    }
    // Reached when nothing was read at this spot, including a currency without a number. It always
    // moves forward, so the loop ends.
    utf8::next_char(whole, at);
  }
  return found;
}

// The 60 bytes before an amount, from a character's start, lower-cased.
std::string window_before(std::string_view whole, std::size_t at) {
  // The test avoids wrapping below zero: an amount at byte 25 gets a window from 0, one at byte
  // 100 a window from 40.
  std::size_t start = at > 60 ? at - 60 : 0;
  while (start < at && is_continuation(whole[start])) ++start;
  return text::lower(whole.substr(start, at - start));
}

// A "total" that is not a "subtotal" as the last one in the window.
bool says_total(std::string_view window) {
  // Only the last "total" counts. In "Subtotal $10 Total $12" the window before 12 holds both
  // words, and the nearer one decides.
  const std::size_t at = window.rfind("total");
  if (at == std::string_view::npos) return false;
  // With fewer than three bytes before it there is no room for "sub", and substr must not be given
  // a wrapped offset.
  return at < 3 || window.substr(at - 3, 3) != "sub";
}

// ---- the period

std::optional<Period> period_of_days(std::int64_t days) {
  // The ranges leave room for months and years of different length: 28 and 31 days are both a
  // month, 365 and 366 a year. They match the distances range_in accepts and must change together
  // with them; 20 days is no period.
  if (days >= 6 && days <= 8) return Period::Week;
  if (days >= 27 && days <= 32) return Period::Month;
  if (days >= 85 && days <= 95) return Period::Quarter;
  if (days >= 175 && days <= 190) return Period::HalfYear;
  if (days >= 358 && days <= 372) return Period::Year;
  return std::nullopt;
}

std::optional<Period> period_of_words(std::string_view whole_lower) {
  // Years come first because a yearly price is often also given by the month: "$96/year, just $8
  // per month" is a yearly payment.
  if (has_any(whole_lower, kYearWords)) return Period::Year;
  if (has_any(whole_lower, kMonthWords)) {
    // "3 months free, then $10/month" names no one period.
    if (has_any(whole_lower, kQuarterWords)) return std::nullopt;
    return Period::Month;
  }
  // Reached only without month words. Half a year is not read from words at all; only a pair of
  // dates can give it.
  if (has_any(whole_lower, kQuarterWords)) return Period::Quarter;
  if (has_any(whole_lower, kWeekWords)) return Period::Week;
  return std::nullopt;
}

// The kind the subject and head decide; none drops the mail.
std::optional<SeenKind> kind_of(std::string_view subject, std::string_view head, bool bulk) {
  // These drop the mail whatever else it says, so a one-off or promotional subject wins over words
  // of receipt or failure.
  if (has_any(subject, kOneOffSubject) || has_any(head, kOneOffHead) || has_any(subject, kPromotion))
    return std::nullopt;
  bool receipt_candidate = false;
  const bool plan_changed = subject.find("plan changed") != std::string_view::npos;
  if (has_any(subject, kReceiptWords)) {
    // A receipt word makes only a candidate: the tests below may still find a failure,
    // cancellation or notice, or drop the mail.
    receipt_candidate = true;
  } else if (!bulk || plan_changed) {
    receipt_candidate = plan_changed;
  } else if (!has_any(subject, kFailureWords) && !has_any(subject, kNoticeWords)) {
    // A bulk mail needs a receipt, failure or notice word, or "plan changed", to go on.
    // "Membership cancelled" is dropped here when bulk, while a mail that is not bulk reaches the
    // tests below.
    return std::nullopt;
  }
  // Comes ahead of the receipt result because the words overlap: "Your subscription payment
  // failed" also contains "your subscription".
  if (has_any(subject, kFailureWords)) return SeenKind::Failure;
  if (has_any(subject, kCancellation)) return SeenKind::Cancellation;
  // The head alone is not enough, since a receipt may mention cancelling in its text; the subject
  // must point the same way.
  if (has_any(head, kCancellation) && cancel_in_subject(subject)) return SeenKind::Cancellation;
  // A confirmed subscription is also in the receipt list, so it has to be caught here or it would
  // count as a payment made.
  if (has_any(subject, kNoticeWords) || subject.find("subscription is confirmed") != std::string_view::npos ||
      subject.find("subscription confirmed") != std::string_view::npos)
    return SeenKind::Notice;
  // Only receipt candidates are still affected, as the other kinds have returned. "Receipt for
  // your order" is dropped here, while a subject with "renew" or "membership" skips the filter.
  if (!has_any(subject, kSubscriptionSubject) && (has_any(subject, kBankAndShop) || has_any(head, kStatementWords)))
    return std::nullopt;
  if (receipt_candidate) return SeenKind::Receipt;
  return std::nullopt;
}

constexpr std::int64_t kDay = 86'400;

// A date the mail names must lie more than a day after the mail to be a date to come.
std::optional<std::int64_t> later_than_a_day(std::optional<std::int64_t> d, std::int64_t mail_date) {
  // Compared without a difference: a mail's date can be any 64-bit value.
  if (d && mail_date <= std::numeric_limits<std::int64_t>::max() - kDay && *d > mail_date + kDay) return d;
  // date_after also accepts dates from up to a day before the mail, so a receipt's own date can
  // come back from it; that is no date to come and ends here.
  return std::nullopt;
}

}  // namespace

// Expects a lower-cased subject, unlike subject_passes, which lowers its own. "cancel" also covers
// "cancelled" and "cancellation".
bool cancel_in_subject(std::string_view subject) { return has_any(subject, kCancelWords); }

// Decides on the subject alone and must stay at least as wide as kind_of: each subject that
// kind_of can keep passes here. A word list newly consulted there for the subject has to be added
// here too.
bool subject_passes(std::string_view subject) {
  const std::string s = text::lower(subject);
  if (has_any(s, kOneOffSubject) || has_any(s, kPromotion)) return false;
  return has_any(s, kReceiptWords) || s.find("plan changed") != std::string::npos || has_any(s, kFailureWords) ||
         has_any(s, kCancellation) || has_any(s, kCancelWords) || has_any(s, kNoticeWords);
}

// Reads the number that starts the text and works out which separator is the decimal point.
// "1,234.56" and "1.234,56" both give 1234.56, "9,99" gives 9.99, and "1,234" gives 1234. Commas
// and dots at the end are left out, so the full stop in "9.99." does no harm.
std::optional<NumberAt> number_at(std::string_view text) {
  std::size_t run = 0;
  while (run < text.size() && (is_ascii_digit(text[run]) || text[run] == ',' || text[run] == '.')) ++run;
  while (run > 0 && (text[run - 1] == ',' || text[run - 1] == '.')) --run;
  // The empty run is tested first, so an empty text is not indexed. A text that starts with a
  // separator, such as ".99", is refused.
  if (run == 0 || !is_ascii_digit(text[0])) return std::nullopt;
  const std::string_view digits = text.substr(0, run);
  const std::size_t last_comma = digits.rfind(',');
  const std::size_t last_dot = digits.rfind('.');
  // npos stands for no decimal point; no index in the loop below equals it, so every separator is
  // then dropped as a thousands mark.
  std::size_t decimal = std::string_view::npos;
  const auto lone_decimal = [&](char sep, std::size_t last) {
    // One separator with one or two digits after it is a decimal point; otherwise thousands.
    const std::size_t count = static_cast<std::size_t>(std::count(digits.begin(), digits.end(), sep));
    const std::size_t after = digits.size() - last - 1;
    return count == 1 && after >= 1 && after <= 2 ? last : std::string_view::npos;
  };
  if (last_comma != std::string_view::npos && last_dot != std::string_view::npos) {
    // With both separators present, the later one is the decimal point, however many digits follow
    // it.
    decimal = std::max(last_comma, last_dot);
  } else if (last_comma != std::string_view::npos) {
    decimal = lone_decimal(',', last_comma);
  } else if (last_dot != std::string_view::npos) {
    decimal = lone_decimal('.', last_dot);
  }
  // from_chars knows only "." as a decimal point and stops at a comma, so the digits are copied
  // into a plain form first.
  std::string number;
  number.reserve(run);
  for (std::size_t i = 0; i < run; ++i) {
    if (is_ascii_digit(digits[i])) {
      number.push_back(digits[i]);
    } else if (i == decimal) {
      number.push_back('.');
    }
  }
  double value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // A run of hundreds of digits is no price: it would read as infinity (or out of range).
  if (ec != std::errc{} || end != number.data() + number.size() || !std::isfinite(value)) return std::nullopt;
  // The span counts bytes of the original run, not of the rebuilt number: "1,234.56" spans 8
  // though 7 characters were parsed. amounts_in steps ahead by it.
  return NumberAt{value, run};
}

// Picks one amount in three tries: the last one introduced by a total, else the first one near a
// payment word, else the first in the text. "Plan $10, tax $2, total $12" gives 12 by the first
// try.
std::optional<Money> money_in(std::string_view whole) {
  const std::vector<Amount> amounts = amounts_in(whole);
  if (amounts.empty()) return std::nullopt;
  const auto money = [](const Amount& a) { return Money{std::string(a.code), a.value}; };
  // Walks backwards because a grand total usually stands below the partial ones.
  for (auto it = amounts.rbegin(); it != amounts.rend(); ++it) {
    if (says_total(window_before(whole, it->at))) return money(*it);
  }
  for (const Amount& a : amounts) {
    if (has_any(window_before(whole, a.at), kPaymentWords)) return money(a);
  }
  return money(amounts.front());
}

// The subject and the first 1,500 characters decide whether the mail is kept and as what kind;
// dates, money and period are then read from subject and text together.
std::optional<Seen> read(const Mail& mail) {
  const std::string subject = text::lower(mail.subject);
  const std::string head = text::lower(first_chars(mail.text, 1'500));
  const std::optional<SeenKind> kind = kind_of(subject, head, mail.bulk);
  if (!kind) return std::nullopt;

  // Only a kept mail is read whole.
  std::string whole;
  whole.reserve(mail.subject.size() + 1 + mail.text.size());
  // The line break keeps the subject's last word apart from the text's first. `whole` keeps its
  // case for the currency codes, and a lower-cased copy serves the phrase tests.
  whole.append(mail.subject).append("\n").append(mail.text);
  const std::string whole_lower = text::lower(whole);
  const std::optional<ServicePeriod> service = range_in(whole, mail.date);

  Seen seen;
  seen.kind = *kind;
  seen.date = mail.date;
  switch (*kind) {
    case SeenKind::Receipt:
      if (service) {
        // The end of the period paid for is taken as the next payment: "Mar 1, 2025 – Apr 1, 2025"
        // gives Apr 1.
        seen.next = service->end;
      } else if (has_any(whole_lower, kRenewalDateCues)) {
        // The cue test before this call matters: date_after falls back to the first date after the
        // mail, so without a renewal cue a receipt could pick up an unrelated date.
        seen.next = later_than_a_day(date_after(whole, mail.date, kRenewalDateCues), mail.date);
      }
      break;
    // Not held to more than a day ahead, so a charge announced for the same day keeps its date.
    case SeenKind::Notice: seen.next = date_after(whole, mail.date, kNoticeDateCues); break;
    case SeenKind::Cancellation:
      // A date at or near the mail's own is dropped, leaving no end of access rather than a
      // doubtful one.
      seen.next = later_than_a_day(date_after(whole, mail.date, kAccessEndCues), mail.date);
      break;
    case SeenKind::Failure: break;
  }
  seen.money = money_in(whole);
  // Both dates are 12:00 UTC, so the division is exact: Mar 1 to Apr 1 is 31 days, a month.
  // Written dates take precedence over the words tried next.
  if (service) seen.period = period_of_days((service->end - service->start) / kDay);
  if (!seen.period) seen.period = period_of_words(whole_lower);
  // A receipt with a service period counts as recurring even when none of the words appear.
  seen.recurring = has_any(whole_lower, kRecurringWords) || (*kind == SeenKind::Receipt && service);
  seen.subject_cue = has_any(subject, kSubscriptionSubject);
  return seen;
}

// Keeps the last two labels, or three under a country's second-level name: "mail.example.com"
// gives "example.com" and "mail.example.co.uk" gives "example.co.uk". The comparison is
// case-sensitive, so the domain should arrive in lower case.
std::string company_domain(std::string_view domain) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  while (start <= domain.size()) {
    const std::size_t dot = std::min(domain.find('.', start), domain.size());
    // Empty labels from doubled, leading or trailing dots are skipped; an empty domain gives an
    // empty result.
    if (dot > start) labels.push_back(domain.substr(start, dot - start));
    start = dot + 1;
  }
  std::size_t keep = 2;
  if (labels.size() > 2 && labels.back().size() == 2) {
    static constexpr std::string_view kSecondLevel[] = {"com", "org", "net", "gov", "co", "ac"};
    if (has_any_equal(labels[labels.size() - 2], kSecondLevel)) keep = 3;
  }
  // A single label is kept as it is; without this limit the start index below would wrap.
  keep = std::min(keep, labels.size());
  std::string out;
  for (std::size_t i = labels.size() - keep; i < labels.size(); ++i) {
    if (!out.empty()) out.push_back('.');
    out.append(labels[i]);
  }
  return out;
}

// Drops outer quotes and words that name no sender: "Foo Billing Team" becomes "Foo".
std::string clean_name(std::string_view display_name) {
  std::string_view name = display_name;
  while (!name.empty() && (name.front() == '"' || name.front() == '\'')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == '"' || name.back() == '\'')) name.remove_suffix(1);
  std::string out;
  for (std::string_view word : text::split_white_space(name)) {
    // The lowered copy is only for comparing; the words kept go out in their original case.
    std::string key = text::lower(word);
    while (!key.empty() && key.back() == ',') key.pop_back();
    if (has_any_equal(key, kStopWords)) continue;
    if (!out.empty()) out.push_back(' ');
    out.append(word);
  }
  // Removes commas left hanging by a dropped word: "Foo, Inc." loses "Inc." and then the comma.
  const std::size_t first = out.find_first_not_of(" ,");
  // A name made only of such words, like "Billing Team", gives an empty string.
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of(" ,") - first + 1);
}

}  // namespace velmio::subscriptions
