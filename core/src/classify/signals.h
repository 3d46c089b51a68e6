// Header signals of one message, read while its header is stored: the tab it suggests, the
// list's way out, the authentication result and the provider's own spam mark.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "classify/spam.h"

namespace velmio::spam {

// Reads the signals of a raw header section; never fails (a header without any gives defaults).
Signals read_signals(std::string_view raw_header, std::string_view from_address);

// The unfolded values of every field called `name` (ASCII case ignored), trimmed, in header
// order. Reading stops at the blank line that ends the header section.
std::vector<std::string> header_values(std::string_view raw_header, std::string_view name);

// Whether the address's local part is one of the automatic senders' ("noreply", "no-reply",
// "donotreply", "do-not-reply", "mailer-daemon", "postmaster"; ASCII case ignored).
bool robot_address(std::string_view address);

}  // namespace velmio::spam
