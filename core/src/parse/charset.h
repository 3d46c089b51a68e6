// Text in a mail's declared charset to UTF-8, for the MIME reader (inside the parse module only).
//
// Converters are kept open between conversions, a few per thread: opening one loads its
// charset's conversion module and closing the last one unloads it again, which cost more than
// the conversion of a typical part when every part opened and closed its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "parse/gobject.h"

namespace velmio::parse {

// Converters kept open per thread, least recently used closed first: mail names only a handful
// of charsets, and a hostile one naming thousands must not hold thousands open.
inline constexpr std::size_t kConvertersPerThread = 16;

// Bytes in `charset` to valid UTF-8. A byte the charset does not define becomes U+FFFD and the
// conversion goes on after it; an unknown charset reads the bytes as UTF-8. The result depends
// only on the bytes and the charset, never on what was converted before on the same thread.
std::string to_utf8(std::string_view bytes, std::string_view charset);

// Keeps this thread's converters open for the charsets a message's header section may make GMime
// convert from: those its encoded words name (the first few) and ISO-8859-1, GMime's last guess
// for raw 8-bit header text. GMime opens and closes a descriptor of its own for every encoded
// word; with none of ours open, closing it unloaded the charset's module, to load it again for
// the next header. Changes no result, only what stays loaded.
void hold_header_charsets(std::string_view header_section);

}  // namespace velmio::parse
