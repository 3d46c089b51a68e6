// Modified UTF-7, the encoding of IMAP mailbox names.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace velmio::imap {

namespace mutf7 {
// UTF-8 to modified UTF-7: printable ASCII copied ("&" written "&-"), everything else in
// "&...-" runs of modified base64 over UTF-16. Invalid UTF-8 is an Invalid error.
[[nodiscard]] Result<std::string> encode(std::string_view utf8);
// Modified UTF-7 to UTF-8, leniently: a run that isn't valid modified base64 over valid UTF-16 is
// copied unchanged ("&" and "-" included); an "&" with no later "-" leaves the rest unchanged.
std::string decode(std::string_view text);
}  // namespace mutf7

}  // namespace velmio::imap
