// The IMAP SEARCH criteria of a search on the mail servers: a `SearchFilters` record written as
// UID SEARCH keys, every value of the user's travelling as an IMAP string.
//
// Pure: no store, no clock, no failure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imap/wire_command.h"
#include "search/search.h"

namespace velmio::search {

// The criteria of the filters: TEXT per word with letters, one OR group of TEXT for `similar`,
// OR groups of FROM and of TO, then SINCE, BEFORE, UNSEEN and FLAGGED; "CHARSET UTF-8" in front
// when any character lies outside ASCII. None when no word, similar, from or to entry and neither
// date is set: flags, attachments, a folder or an account alone would make every server list all
// its mail, so they start no server search.
std::optional<imap::SearchCriteria> server_query(const SearchFilters& filters);

// `key "v1"`, then for every further value "OR <what came before> key "vN"" (nested to the left:
// OR OR FROM "a" FROM "b" FROM "c"). None for no value.
std::optional<imap::SearchCriteria> imap_any(std::string_view key, const std::vector<std::string>& values);

// The text without control characters (U+0000-U+001F, U+007F-U+009F, as code points), with
// backslashes and double quotes escaped, between double quotes.
std::string imap_string(std::string_view text);

// The UTC calendar day of the instant as IMAP writes a date: "1-Jan-1970". Days are counted with
// floor division, so -1 is "31-Dec-1969".
std::string imap_date(std::int64_t unix_seconds);

// The text without the control characters `imap_string` drops.
std::string without_controls(std::string_view text);

}  // namespace velmio::search
