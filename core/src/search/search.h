// Search: the parsed form of every search (`SearchFilters`), the search language typed into the
// search field, the full-text query handed to the store's index, and the text-matching rules that
// several features share (accent folding, whole-word runs, the exact-words check, name matching).
//
// Everything here is pure: text in, text or a yes/no out; no store, no clock, no failure. Every
// function may be called from any thread at once. Texts are UTF-8; ill-formed bytes are read as
// U+FFFD and never make a function fail.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "model/read.h"

namespace velmio {

// One parsed search. Every field is independent; an empty list, an absent value or false sets no
// condition. Fields are declared in the order of the record's array form.
struct SearchFilters {
  std::vector<std::string> words;    // every entry must match the text (a phrase as a phrase)
  std::vector<std::string> similar;  // when not empty, at least one entry must match
  std::vector<std::string> from;     // the sender's name or address contains one of these
  std::vector<std::string> to;       // the To or Cc recipients contain one of these
  std::vector<std::string> with;     // sender, To or Cc contains one of these
  std::optional<std::int64_t> after;   // Unix seconds: date on or after
  std::optional<std::int64_t> before;  // Unix seconds: date strictly before
  bool has_attachment = false;       // a real (not inline) attachment
  bool unread = false;
  bool starred = false;
  std::optional<std::string> folder;  // a folder role ("inbox", "junk", ...)
  bool include_bin = false;           // without `folder`, also search trash and junk
  std::optional<std::int64_t> account;

  bool operator==(const SearchFilters&) const = default;
};

// The front-end JSON form: all thirteen keys (a generic object, so in byte order), null for an
// absent optional value. Never fails.
nlohmann::json to_json(const SearchFilters& filters);

// The record reader's field table (object or array form, exact JSON kinds, unknown keys skipped,
// null only for after, before, folder and account). Used through `search::filters_from_json` or
// as a nested field of another record.
const std::array<rd::Field<SearchFilters>, 13>& record_fields(SearchFilters*);

namespace search {

// Reads a `SearchFilters` from a parsed JSON value (object or array form). Fails with
// CoreError::Invalid "Bad request." when the value does not fit the record.
[[nodiscard]] Result<SearchFilters> filters_from_json(const nlohmann::json& value);

// Reads the search language typed into the search field: words, "quoted phrases" and the
// operators from:, to:, has:, in: and is: (keywords in any letter case). Words and phrases keep
// their case and quotes exactly as typed; unknown operators and values are plain words. Never sets
// `similar`, `with`, `after`, `before` or `account`. Linear in the input; never fails.
SearchFilters parse_plain(std::string_view text);

// Accent folding for matching: characters from U+1100 up (except U+1E00 to U+1FFF) are only
// lower-cased; all others are decomposed (NFD), lose their combining marks, have the Latin letters
// without a decomposition (Æ, Ø, Ł, Đ, ı, ß is not one of them) replaced by a plain letter, and are
// lower-cased. "Café" and "cafe" fold alike; "Straße" becomes "straße".
std::string fold(std::string_view text);

// True when the text holds a Unicode letter (Alphabetic) or number. False for punctuation only.
bool has_letters(std::string_view text);

// The words of a text: its maximal runs of letters and numbers (the `has_letters` characters);
// everything else separates. Views into `text`, valid while it lives.
std::vector<std::string_view> words_of(std::string_view text);

// True when the term's words occur as consecutive entries of `words`. With `whole` every word must
// be equal; without it the last word of the term may be the beginning of a word. A term without
// words matches. Compares exact characters: callers fold both sides first.
bool has_run(std::span<const std::string_view> words, std::string_view term, bool whole);

// The exact-words check of one message: the three texts (for example subject, people, body) are
// joined by line breaks and folded; every term holding a letter or digit must occur, trimmed and
// folded, as a run of whole words whose last may be a word prefix. A term starting with a
// Hiragana, Katakana or CJK ideograph character is found as a plain substring instead. Terms
// without letters or digits are ignored; no terms gives true.
bool matches_exactly(std::span<const std::string> terms, std::string_view first, std::string_view second,
                     std::string_view third);

// True when the asked name (trimmed, folded) is a run of whole words of the person's name (the two
// parts joined by a space, folded). False when the asked name has no letter or digit.
bool is_named(std::string_view asked, std::string_view first_part, std::string_view second_part);

// One FTS5 string for one word or phrase: quotes doubled, the whole in double quotes, then "*"
// (a prefix term) unless the term, trimmed, holds white space (a phrase). The result is safe to
// hand to MATCH as a bound parameter: no term can break out of its string.
std::string index_term(std::string_view term);

// The FTS5 MATCH expression for `words` (each a term) and `similar` (one parenthesised OR group),
// joined by " AND "; entries without letters or digits are left out. None when no term is left,
// and then the store adds no full-text condition.
std::optional<std::string> index_query(const SearchFilters& filters);

// The FTS5 expression for the own-words index (subject, people and the body text without quoted
// history) that finds what `matches_exactly` accepts on those texts: each term a prefix on its
// last word, as that check reads it. None when index_query gives none, and when a term starts
// with a Hiragana, Katakana or CJK ideograph character: the exact check finds those as plain
// substrings, which index words cannot answer.
std::optional<std::string> own_words_query(const SearchFilters& filters);

// True when every term is one word. Such a term found among the own words is in the whole body
// too, so the own-words index alone answers the search; the words of a longer term may meet only
// once the quoted lines between them are left out, so the whole body must also hold it.
bool own_words_alone(const SearchFilters& filters);

}  // namespace search
}  // namespace velmio
