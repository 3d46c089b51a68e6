// Base64 (RFC 4648) in its standard and URL-safe alphabets: the one codec for SASL exchanges,
// sign-in tokens and challenges, and inline images.
//
// Encoded text comes from peers, so decoding refuses any character outside the alphabet and any
// length an encoder cannot produce. Bits left over after the last whole byte are ignored, as most
// decoders do. All functions are pure and may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmio::base64 {

enum class Alphabet { Standard, Url };  // "+/" or "-_" as the last two characters
enum class Padding { With, Without };   // '=' to a multiple of four characters, or none

// The encoding of `bytes`.
std::string encode(std::string_view bytes, Alphabet alphabet = Alphabet::Standard, Padding padding = Padding::With);

// The bytes `text` encodes; none on a character outside the alphabet or a bad length. With
// padding the length is a multiple of four and one or two '=' may end it; without, '=' is refused
// and no length leaves a single character over.
std::optional<std::string> decode(std::string_view text, Alphabet alphabet = Alphabet::Standard,
                                  Padding padding = Padding::With);

}  // namespace velmio::base64
