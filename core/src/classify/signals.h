// Header signals of one message, read while its header is stored: the tab it suggests, the
// list's way out, the authentication result and the provider's own spam mark.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "classify/spam.h"
#include "model/model.h"
#include "model/read.h"

namespace velmio::spam {

// Reads the signals of a raw header section; never fails (a header without any gives defaults).
Signals read_signals(std::string_view raw_header, std::string_view from_address);

// Whether the provider marked the message as spam: a value of X-Spam-Flag, X-Spam-Status or
// X-Spam beginning "yes" (ASCII case ignored), or of X-MS-Exchange-Organization-SCL beginning
// with a digit from 5 to 9, tried in that order.
bool provider_marked_spam(std::string_view raw_header);

// Whether `host` is `domain` or lies within it ("a.example.com" within "example.com"); both
// already lower-cased.
bool is_within(std::string_view host, std::string_view domain);

// The unfolded values of every field called `name` (ASCII case ignored), trimmed, in header
// order. Reading stops at the blank line that ends the header section.
std::vector<std::string> header_values(std::string_view raw_header, std::string_view name);

// Whether the address's local part is one of the automatic senders' ("noreply", "no-reply",
// "donotreply", "do-not-reply", "mailer-daemon", "postmaster"; ASCII case ignored).
bool robot_address(std::string_view address);

// An Authentication-Results value (lower-cased by the caller) without its comments and quoted
// strings, or none when it is not well formed: a comment or quoted string left open, or a
// result piece after the first ";" that is neither empty, "none", nor "method=result" with a
// result that is no address (no "@" in the word after the "=").
std::optional<std::string> readable_note(std::string_view lowered_value);

// The result of one method ("spf", "dkim", "dmarc") in a readable Authentication-Results text:
// none when no ";"-separated piece names it; else the first "fail" or "softfail" among its
// results, else the first result that is not "pass", else "pass".
std::optional<std::string> result_of(std::string_view readable, std::string_view method);

// The authentication facts a message's source view shows, read from its raw header section: the
// first Message-ID value as written, and the spf, dkim and dmarc results of the first
// Authentication-Results value (all three none without that header or when it is not well
// formed). Never fails.
struct OriginalFacts {
  std::optional<std::string> message_id;
  std::optional<std::string> spf;
  std::optional<std::string> dkim;
  std::optional<std::string> dmarc;
};
OriginalFacts facts_of_original(std::string_view raw_header);
const std::array<rd::Field<OriginalFacts>, 4>& record_fields(OriginalFacts*);

}  // namespace velmio::spam
