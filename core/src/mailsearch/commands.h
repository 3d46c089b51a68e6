// The search commands: the argument record they share, the filters it stands for, and the
// handlers of the local search, the search on the mail servers and the search by meaning.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/read.h"
#include "search/search.h"

namespace velmio {

struct Services;

struct SearchArg {
  std::optional<std::string> text;        // typed in the search language
  std::optional<SearchFilters> filters;   // a search already parsed
  std::vector<std::int64_t> extra_ids;    // message ids the search includes whatever the words say
  std::optional<std::int64_t> account;    // limits a typed search to one account
  std::optional<std::int64_t> most;       // the page size

  // The filters the search runs with: the given filters as they are (text and account are then
  // not used, even when the filters name no account); else the text as parsed, its account
  // replaced by the record's, present or absent; else the empty filters.
  SearchFilters search_filters() const;
};

// The text whose meaning is searched ("search_meaning").
struct TextArg {
  std::string text;
};

const std::array<rd::Field<SearchArg>, 5>& record_fields(SearchArg*);
const std::array<rd::Field<TextArg>, 1>& record_fields(TextArg*);
inline std::string_view record_name(SearchArg*) { return "SearchArg"; }
inline std::string_view record_name(TextArg*) { return "TextArg"; }
inline std::string_view record_name(SearchFilters*) { return "SearchFilters"; }

namespace mailsearch::cmd {

// Command "search_mail": the local search with the record's extra ids and page size.
Result<Json> search_mail(const Services& s, SearchArg a);
// Command "search_servers": the search on every account's server, then the local search with
// what was found; the record's extra ids and page size play no part.
Result<Json> search_servers(const Services& s, SearchArg a);
// Command "search_meaning": the messages closest in meaning to the text, in every folder
// (newmail::search_meaning): {"available": false, "ids": []} without an embedder or with the
// setting off, {"available": true, "ids": []} when the embedder gave nothing for the text, else
// {"available": true, "ids": [...], "scores": [...]}.
Result<Json> search_meaning(const Services& s, TextArg a);

}  // namespace mailsearch::cmd
}  // namespace velmio
