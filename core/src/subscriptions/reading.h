// Reading one payment mail the way a careful person would: is it a receipt, a renewal notice, a
// cancellation or a failed payment, or none of these (a sale, a discount, a one-off purchase, a
// bank or shop notice); which of its amounts is the price and in which currency; the billing
// period; the date it names; and whether it speaks of a recurring payment. Plain text matching
// with fixed English phrase lists and currency tables.
//
// Pure: no failure, no state, any thread. Texts are UTF-8 (ill-formed bytes read leniently); the
// gathering bounds a mail to 8,000 characters and every function is linear in its input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "subscriptions/records.h"

namespace velmio::subscriptions {

// What the mail says happened, with its price, period and dates; none when it is not about a
// recurring payment.
std::optional<Seen> read(const Mail& mail);

// Whether the gathering keeps a candidate by its subject: no one-off or promotion words, and a
// receipt, "plan changed", failure, cancellation, cancel or renewal-notice phrase.
bool subject_passes(std::string_view subject);

// Whether a lower-cased subject holds "cancel", "ended" or "expired".
bool cancel_in_subject(std::string_view subject);

struct NumberAt {
  double value = 0;
  std::size_t span = 0;  // bytes of the number, trailing separators left out
};

// The number at the start of the text, with ',' and '.' read as thousands or decimal separators
// ("1,234.56", "1.234,56", "12,50", "1,50,000"); none when the text does not start with a digit
// or the number is not finite (a run of hundreds of digits).
std::optional<NumberAt> number_at(std::string_view text);

// The price of a mail's whole text (subject, line feed, body): the total, else the amount next to
// a payment word, else the first amount with a currency.
std::optional<Money> money_in(std::string_view whole);

// The organisation's domain of a lower-cased mail domain: "billing.shop.example.co.uk" gives
// "example.co.uk", "mail.example.com" gives "example.com".
std::string company_domain(std::string_view domain);

// A sender's display name without quotes and words such as "Billing" or "Team"; empty when
// nothing of use remains.
std::string clean_name(std::string_view display_name);

}  // namespace velmio::subscriptions
