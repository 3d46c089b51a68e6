// Host names as they go into protocol lines: IDNA (UTS #46, through ICU) between the Unicode and
// the ASCII form, and the check that a name is a valid host name. Pure: no look-up, no state; any
// thread may call.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmio::net {

enum class Idna { ToAscii, ToUnicode };

// One UTS #46 conversion of a domain name (non-transitional both ways; the standard host-name
// rules when std3_rules); none when ICU reports any error, or for an empty name or one over 1,024
// bytes.
std::optional<std::string> idna(std::string_view name, Idna direction, bool std3_rules);

// The ASCII form of a host name when it is a valid one (IDNA with the standard host-name rules,
// labels of 1 to 63 letters, digits and inner hyphens, 253 characters at most); none otherwise.
// Used for names that end up in protocol lines.
std::optional<std::string> host_ascii(std::string_view text);

}  // namespace velmio::net
