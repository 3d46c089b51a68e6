// Spam, trust and sender control: the way out of a list found in a body. The records the store
// and the thread view share (Reason, Signals) are in model/derived.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/derived.h"

namespace velmio::spam {

// The link of the last anchor ("<a" and white space) whose text, tags stripped, is at most 4
// words beginning with the word "unsubscribe", whose first "href=" holds an https link (with
// "&amp;" read as "&") to a host of ASCII letters, digits, "-" and "." with a dot, and whose
// organisation domain is the sender's. None when no anchor passes. Never fails.
std::optional<std::string> unsubscribe_in_body(std::string_view html, std::string_view sender);

}  // namespace velmio::spam
