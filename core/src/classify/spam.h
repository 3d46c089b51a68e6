// Spam, trust and sender control: the way out of a list found in a body. The records the store
// and the thread view share (Reason, Signals) are in model/derived.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/derived.h"

namespace velmio::spam {

// The link of the first anchor whose visible text says "unsubscribe" (any letter case) and
// whose href is a web or mailto address; none when the HTML has no such anchor. Never fails.
// `sender` is the message's sender address (kept for callers; the anchor alone decides here).
std::optional<std::string> unsubscribe_in_body(std::string_view html, std::string_view sender);

}  // namespace velmio::spam
