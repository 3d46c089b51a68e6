// Checked decimal numbers; see decimal.h.
#include "base/decimal.h"

namespace velmio::decimal {

std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;  // value * 10 + digit > max
    value = value * 10 + digit;
  }
  return value;
}

std::optional<std::int64_t> parse_signed(std::string_view text, Plus plus) {
  const bool negative = text.starts_with('-');
  if (negative || (plus == Plus::Allowed && text.starts_with('+'))) text.remove_prefix(1);
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A negative number reaches one further than a positive one: the digits 9223372036854775808 pass
  // after '-' and are refused without it. A lone sign leaves empty text, which parse_unsigned
  // refuses.
  const auto magnitude = parse_unsigned(text, negative ? kMax + 1 : kMax);
  if (!magnitude) return std::nullopt;
  // The magnitude 2^63 has no positive counterpart in int64_t, so it cannot be cast and then
  // negated; it is answered as min() directly.
  if (negative) return *magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*magnitude);
  return static_cast<std::int64_t>(*magnitude);
}

}  // namespace velmio::decimal
