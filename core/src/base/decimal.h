// Checked decimal numbers: the one reader of digits for settings, wire fields, ports and keys.
//
// Numbers arrive from peers, settings and the disk, so every reader refuses text that is not a
// plain decimal and values that overflow instead of wrapping. There is no locale, no white space
// and no base prefix; a caller with a stricter rule (no '+', at most so many digits) checks that
// first. All functions are pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace velmio::decimal {

// One or more ASCII digits (leading zeros allowed) and nothing else; none for other text or a
// value above `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text,
                                            std::uint64_t max = std::numeric_limits<std::uint64_t>::max());

enum class Plus { Allowed, Refused };

// An optional '-' (or '+' where allowed) and then one or more ASCII digits; none for other text
// or a value outside the 64-bit signed range.
std::optional<std::int64_t> parse_signed(std::string_view text, Plus plus = Plus::Allowed);

}  // namespace velmio::decimal
