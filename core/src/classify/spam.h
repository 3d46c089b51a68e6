// Spam, trust and sender control: the records the store and the thread view share.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "model/read.h"

namespace velmio::spam {

// One reason behind a spam verdict: the sentence shown to the user, and whether it warns of fraud.
struct Reason {
  std::string text;
  bool scam = false;
  bool operator==(const Reason&) const = default;
};

const std::array<rd::Field<Reason>, 2>& record_fields(Reason*);
OrderedJson stored(const Reason& r);

// What the header reading of a message found, handed to the store with the message: the tab it
// suggests ("mass" for bulk or list mail, else "general"), the list's way out, the
// authentication result ("pass", "fail", "weak", "none", ...) and the provider's own spam mark.
struct Signals {
  std::string category = "general";
  std::optional<std::string> unsubscribe;
  bool unsubscribe_one_click = false;
  std::string auth = "none";
  bool provider_spam = false;
  bool operator==(const Signals&) const = default;
};

// The link of the first anchor whose visible text says "unsubscribe" (any letter case) and
// whose href is a web or mailto address; none when the HTML has no such anchor. Never fails.
// `sender` is the message's sender address (kept for callers; the anchor alone decides here).
std::optional<std::string> unsubscribe_in_body(std::string_view html, std::string_view sender);

}  // namespace velmio::spam
