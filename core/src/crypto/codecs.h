// The strict text encodings of sealed values and keys: what is read back must be exactly what
// the writing side produces, so a value has one text and a damaged text is never half-read.
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmio::crypto {

// RFC 4648 base32 ("A"-"Z", "2"-"7"), without padding.
std::string base32_encode(std::string_view bytes);
// None for any character outside the upper-case alphabet (padding included), a length no
// encoder writes, or leftover bits that are not zero.
std::optional<std::string> base32_decode(std::string_view text);

// The bytes of lower-case hex text; none for an odd length or any other character.
std::optional<std::string> hex_decode_lower(std::string_view text);

// Standard base64 read strictly: padding required, no white space, the unused bits of the last
// character zero.
std::optional<std::string> base64_decode_strict(std::string_view text);

}  // namespace velmio::crypto
