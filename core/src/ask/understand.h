// A question read with its people found, and a sentence typed into the search field turned into
// search filters with a one-line account of how it was understood ("From Anna · 2 Mar – 8 Mar ·
// 'invoices'"). All of it happens on this computer by rules: no model is asked, and the store is
// only read, through the one name resolution of the address book.
//
// Each function runs on the calling thread; any thread, several at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/people.h"
#include "question/question.h"
#include "search/search.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::ask {

// A question and one resolved record per name it names, in the order of its names.
struct Understood {
  question::Question question;
  std::vector<people::Resolved> people;
};

// Reads the question at `now` in `zone` and resolves all its names in one call (also none); the
// pieces of every name nothing was found for join the search words, lower-cased, once each and
// beyond the reader's limit of words. Fails only with the store's error of the resolution.
[[nodiscard]] Result<Understood> understand(const Store& store, std::string_view text, std::int64_t now,
                                            const question::Zone& zone);

// The answer of "search_understand". `summary` is absent from the typed answer (the sentence
// searched as typed) and present, possibly empty, in an understood one. `used_ai` is always false:
// the reading is the rules'.
struct SearchUnderstanding {
  bool used_ai = false;
  SearchFilters filters;
  std::optional<std::string> summary;
  bool operator==(const SearchUnderstanding&) const = default;
};

// Turns a typed search sentence into filters at `now` in the caller's fixed offset (minutes east
// of UTC; anything not strictly within a day either way is read as UTC). Search syntax (a colon or
// a double quote anywhere) wins and is answered as typed; so is a sentence with neither a time
// nor a person found. Otherwise the filters hold the sentence's words less stop words, name
// pieces and (for a time range) date words and numbers, the found people's addresses and
// domains, and the range. Fails only with the store's error of the name resolution.
[[nodiscard]] Result<SearchUnderstanding> search_understand(const Store& store, std::string_view text,
                                                            std::int64_t utc_offset_minutes, std::int64_t now);

// A day as the summary shows it: the day of the month without a leading zero, a space and the
// English three-letter month ("3 Mar"), in the fixed offset; empty when the instant and offset
// lie beyond the 64-bit range.
std::string day_text(std::int64_t instant, std::int64_t offset_seconds);

}  // namespace velmio::ask
