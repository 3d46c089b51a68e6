// Header signals of one message, read while its header is stored: the tab it suggests, the
// list's way out, the authentication result and the provider's own spam mark; and the tab that
// bulk mail goes to.
//
// Pure: no store, no look-up, no failure; any thread may call. Header bytes are outside input:
// they are read as UTF-8 with every invalid sequence replaced, and only up to the empty line that
// ends the header section.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "classify/domains.h"
#include "model/derived.h"
#include "model/read.h"

namespace velmio::spam {

// Reads the signals of a raw header section. `authserv_ids` are the only servers whose
// Authentication-Results the account's provider writes (providers::authserv_ids); when it names
// any, the first such header counts only when one of them wrote it, else auth is "none". Empty:
// the first header counts whoever wrote it.
Signals read_signals(std::string_view raw_header, std::string_view from_address,
                     std::span<const std::string_view> authserv_ids);

// Whether the provider marked the message as spam: a value of X-Spam-Flag, X-Spam-Status or
// X-Spam beginning "yes" (ASCII case ignored), or of X-MS-Exchange-Organization-SCL beginning
// with a digit from 5 to 9, tried in that order.
bool provider_marked_spam(std::string_view raw_header);

// Every value of the field `name`, in header order: a line counts when it begins with the name
// and a colon (ASCII case ignored; "Name :" is another field), its value is the rest trimmed, and
// each following line that begins with a space or a tab is appended with one space, trimmed.
// The first empty line ends the header section.
std::vector<std::string> header_values(std::string_view raw_header, std::string_view name);

// An Authentication-Results value (lower-cased by the caller) without its comments and quoted
// strings, or none when it is not well formed: a comment or quoted string left open, or a
// result piece after the first ";" that is neither empty, "none", nor "method=result" with a
// result that is no address (no "@" in the word after the "=").
std::optional<std::string> readable_note(std::string_view lowered_value);

// The result of one method ("spf", "dkim", "dmarc") in a readable Authentication-Results text:
// none when no ";"-separated piece names it; else the first "fail" or "softfail" among its
// results, else the first result that is not "pass", else "pass".
std::optional<std::string> result_of(std::string_view readable, std::string_view method);

// The authserv-id of a lower-cased Authentication-Results value: the first word of the text
// before the first ";", comments removed; empty when there is none.
std::string authserv_id(std::string_view lowered_value);

// Whether a lower-cased Authentication-Results value counts for an account whose provider writes
// its own with `authserv_ids`: always when the list is empty (nothing tells the receiving
// server's header from one the sender wrote), else only when its authserv-id is a listed id or
// lies within one.
bool written_by(std::string_view lowered_value, std::span<const std::string_view> authserv_ids);

// The tab of bulk mail: "promotions", "general" or "newsletters", from the words of the subject,
// then the sender's local part, then the newsletter platforms the sender's domain belongs to.
std::string sort_mass_mail(std::string_view from_address, std::string_view subject);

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
