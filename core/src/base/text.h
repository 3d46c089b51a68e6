// Unicode helpers shared by the text rules of search, priority, codes, purchases and tags, and the
// subject and quote helpers that threading, search and priority share.
//
// Mail text arrives as UTF-8 that may still be ill-formed; every helper here decodes leniently
// (an ill-formed byte reads as U+FFFD) so that hostile bytes can change an answer but never the
// bounds of a loop. All functions are pure, allocate only their result and may be called from any
// thread. Character properties come from ICU; stepping through UTF-8 is base/utf8.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmio::text {

// Unicode White_Space (tab, line feed, ..., U+0085, U+00A0, U+2000 to U+200A, U+3000, ...).
bool is_white_space(char32_t c);

// The text without Unicode white space at either end (a view into `s`).
std::string_view trim(std::string_view s);

// The text without characters that are neither letters nor numbers at either end: "(March" and
// "2025," read as "March" and "2025" (a view into `s`).
std::string_view letters_inside(std::string_view s);

// The pieces of `s` between runs of Unicode white space; no empty pieces. Views into `s`.
std::vector<std::string_view> split_white_space(std::string_view s);

// Unicode general category Letter or Number: the word characters of the whole-word tests.
bool is_letter_or_number(char32_t c);

// Unicode general category Uppercase_Letter (Lu): A to Z, À, Ω, ... (a title-case letter is not).
bool is_upper(char32_t c);

// Alphabetic (the Unicode property) or Number: the letters and digits of the search rules.
bool is_alphabetic_or_numeric(char32_t c);

// Alphabetic, the Unicode property: letters of every script (and the few marks and letter-like
// numbers the property takes in), never digits.
bool is_alphabetic(char32_t c);

// Full Unicode lower case with the root locale (İ becomes i and a combining dot, Σ becomes σ).
// Ill-formed bytes pass through unchanged.
std::string lower(std::string_view s);

// The text with every byte but ASCII letters, digits and those in `kept` written as %XX
// (upper-case hex digits).
std::string percent_encoded(std::string_view text, std::string_view kept);

// The number of code points (ill-formed bytes count one each).
std::size_t char_count(std::string_view s);

// The first `count` code points of `s` (a view into it; an ill-formed sequence counts as one
// each maximal subpart and is kept as it was).
std::string_view first_chars(std::string_view s, std::size_t count);

// Unicode general category Format (Cf): characters that change how text around them shows
// without showing themselves (U+00AD, U+200B, U+200E, U+202E, U+2066, U+FEFF, ...).
bool is_format(char32_t c);

// ---- mail text

// A subject's base form for threading: trimmed, with leading "re:", "fw:" and "fwd:" (any ASCII
// case, each with the white space after it) removed repeatedly. Letter case is kept: callers
// that compare base subjects fold case themselves. Other prefixes ("Re[2]:", "AW:", "Re " without
// colon) stay part of the subject.
std::string clean_subject(std::string_view subject);

// Whether the subject, after leading white space, starts with "re:" in any ASCII case. Forwards
// are not replies.
bool is_reply_subject(std::string_view subject);

// The lines of `s`, split at line feeds (a carriage return before the feed stays on the line).
// Views into `s`; a text without a line feed is one line.
std::vector<std::string_view> lines_of(std::string_view s);

// Whether an (ASCII lower-cased) line is an attribution: begins "on " and ends "wrote:".
bool is_attribution(std::string_view lowered);

// The part of a message its writer added, letters in their own case. Lines are trimmed. Quoted
// history starts at a line beginning "-----original message" (any case), which always ends the
// text. A quote line (one beginning ">", or an attribution beginning "on " and ending "wrote:")
// ends the text in a top-posted reply (the quoted lines run to the end) and is only left out in an
// interleaved reply (someone answered below a quoted line). The result is trimmed; a message made
// only of quotes gives "".
std::string without_quotes(std::string_view text);

bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);
bool contains(std::string_view s, std::string_view part);

}  // namespace velmio::text
