// Recognising purchase mail; see purchases.h.
#include "classify/purchases.h"

#include <array>
#include <string>

#include <unicode/utf8.h>

#include "base/text.h"
#include "base/utf8.h"

namespace velmio::purchases {

namespace {

// Needs non-empty text. `has_phrase` ensures this by returning early on an empty phrase and by
// testing `end == text.size()` before it decodes what follows a match.
char32_t first_char(std::string_view s) {
  std::size_t at = 0;
  return utf8::next_char(s, at);
}

// Steps back over one whole UTF-8 character, so a multi-byte letter before a match is seen as a
// letter and not as a stray byte. The text must not be empty, since U8_PREV reads the byte before
// `i`.
char32_t last_char(std::string_view s) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  auto i = static_cast<std::int32_t>(s.size());
  UChar32 c = 0;
  U8_PREV(bytes, 0, i, c);
  // U8_PREV gives a negative value for ill-formed bytes; these become the replacement character.
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

template <std::size_t N>
bool has_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  for (std::string_view p : phrases) {
    if (has_phrase(text, p)) return true;
  }
  return false;
}

// The sender names shops and banks send receipts and notices from.
bool is_billing_sender(std::string_view sender) {
  static constexpr std::array<std::string_view, 12> names{
      "receipt", "receipts", "invoice", "invoices", "billing",           "payments",
      "payment", "orders",   "order",   "order-update", "shipment-tracking", "auto-confirm"};
  // Without an "@", `find` gives npos and the whole sender is taken as the local part.
  const std::string local = text::lower(sender.substr(0, sender.find('@')));
  for (std::string_view n : names) {
    if (local == n) return true;
    // Accepts a plus tag only straight after a listed name: "receipts+shop" fails on "receipt",
    // where "s" follows, and matches on "receipts".
    if (local.size() > n.size() && local.starts_with(n) && local[n.size()] == '+') return true;
  }
  return false;
}

// Compared with the lower-cased subject, so an entry with a capital would never match. "order #"
// ends in a symbol and so matches "order #123", while "order no" does not match "order note".
constexpr std::array<std::string_view, 93> purchase_phrases{
    "receipt", "invoice", "e-statement", "estatement", "card statement", "account statement",
    "monthly statement", "transaction alert", "transaction notification", "transaction successful",
    "payment received", "payment confirmation", "payment confirmed", "payment successful", "payment complete",
    "payment failed", "payment declined", "payment due", "payment reminder", "payment of", "payment to",
    "you paid", "you sent", "you've paid", "you have paid", "money sent", "money received",
    "order confirmation", "order confirmed", "order received", "order placed", "order has been placed",
    "order is confirmed", "your order", "your amazon.com order", "order #", "order no", "order number",
    "has shipped", "have shipped", "is on its way", "out for delivery", "has been delivered", "was delivered",
    "delivery update", "your refund", "refund processed", "refund issued", "refund initiated",
    "refund completed", "refund confirmation", "refund has been", "been refunded", "subscription renewed",
    "subscription renewal", "renewal notice", "your subscription", "billing", "bill payment", "bill pay",
    "bill is ready", "bill is due", "bill due", "bill for", "e-bill", "ebill", "booking confirmation",
    "booking confirmed", "your booking", "your trip", "e-ticket", "your purchase", "purchase confirmation",
    "purchase confirmed", "purchase receipt", "purchase of", "you purchased", "debited", "has been credited",
    "was credited", "credited to your", "wallet transfer", "fund transfer", "funds transfer",
    "transfer successful", "you transferred", "you have transferred", "top-up", "top up successful",
    "recharge successful", "been charged", "was charged", "charged to your"};

// These decide only once `is_purchase` has let a subject through: "statement" alone is no purchase
// phrase and needs a billing sender or another phrase beside it.
constexpr std::array<std::string_view, 6> strong_phrases{"receipt", "invoice", "statement",
                                                         "transaction", "refund", "your order"};

// The space in "win " makes it match only where a space follows; "% off" starts with a symbol, so
// the digit in "20% off" does not block it.
constexpr std::array<std::string_view, 18> promotion_phrases{
    "% off",         "discount", "cashback",   "cash back",  "offer",        "deal",
    "sale",          "save up to", "coupon",   "promo",      "free shipping", "get up to",
    "enjoy up to",   "win ",     "chance to",  "limited time", "shop now",   "buy now"};

}  // namespace

bool has_phrase(std::string_view text, std::string_view phrase) {
  if (phrase.empty()) return true;
  const bool check_before = text::is_letter_or_number(first_char(phrase));
  const bool check_after = text::is_letter_or_number(last_char(phrase));
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(phrase, from);
    if (at == std::string_view::npos) return false;
    const std::size_t end = at + phrase.size();
    // In "ebill bill", the "bill" at 1 is rejected for the "e" before it; the search resumes at 5
    // and accepts the one at 6.
    const bool clear_before = !check_before || at == 0 || !text::is_letter_or_number(last_char(text.substr(0, at)));
    const bool clear_after = !check_after || end == text.size() || !text::is_letter_or_number(first_char(text.substr(end)));
    if (clear_before && clear_after) return true;
    from = end;
  }
}

bool is_purchase(std::string_view subject, std::string_view sender) {
  const bool bill = has_phrase(subject, "bill");
  const std::string lowered = text::lower(subject);
  if (!bill && !has_any(lowered, purchase_phrases) && !is_billing_sender(sender)) return false;
  // Must come before the promotion test: "Your order: 20% off next time" is kept here, while "Your
  // subscription: 20% off" falls through and is refused.
  if (has_any(lowered, strong_phrases)) return true;
  if (has_any(lowered, promotion_phrases)) return false;
  // "buy 1 get 1" is refused, but "buy 10" is not, as a digit follows the phrase.
  return !has_phrase(lowered, "buy 1");
}

}  // namespace velmio::purchases
