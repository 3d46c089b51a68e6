// The statements of store/search.h, for the query-plan tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "search/search.h"

namespace velmio::store {

using SqlParam = std::variant<std::int64_t, std::string>;

// The two statements of one search with their parameters in placeholder order: the candidates
// (newest first, capped) and the number of conversations with matching mail in Trash or Junk.
struct SearchSql {
  std::string candidates;          // matches looked up one by one, then sorted
  std::string candidates_by_date;  // the same rows read down the covering date index
  std::string all_candidates;      // every candidate, in no order and without a cap (the count)
  std::vector<SqlParam> candidate_params;
  std::int64_t cap = 0;                // the candidates' LIMIT
  std::optional<std::string> match;        // the full-text expression of the words, if any
  bool own_checked = false;  // the candidates' expression answers the own-words check itself
  std::optional<std::string> index_match;  // that, or else the people phrases sent to the index
  std::string bin_count;
  std::vector<SqlParam> bin_params;
};
// None when the filters set nothing to search for. `own_unindexed`: some bodies wait for their own
// words to be indexed (search_own_todo holds rows), and those messages are read instead.
// `own_moved_through`: an earlier store's own-words rows are moving to the new index, and those
// past this one are looked up in the old index.
[[nodiscard]] std::optional<SearchSql> search_sql(const SearchFilters& filters,
                                                  std::span<const std::int64_t> extra_ids, std::int64_t limit,
                                                  bool own_unindexed = false,
                                                  std::optional<std::int64_t> own_moved_through = std::nullopt);
// Whether search_own_todo holds any row, for search_sql.
extern const std::string_view kOwnUnindexedSql;
// The number of messages the full-text expression ?1 finds.
extern const std::string_view kMatchCountSql;
// Whether Trash or Junk hold any mail at all; the bin count runs only when they do.
extern const std::string_view kBinHasMailSql;

}  // namespace velmio::store
