// Search over the stored mail.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "store/mail.h"
#include "store/store.h"

namespace velmio::store {

// A filter on finished search results; it runs while the search holds its reading connection.
using KeepSummary = std::function<bool(const ThreadSummary&)>;
struct SearchResult {
  std::vector<ThreadSummary> threads;
  std::int64_t in_bin = 0;  // conversations with matching mail in Trash or Junk
};
// Matching conversations (or single mails), newest match first, best subject matches in front.
// `extra_ids` are accepted whatever the words say; `keep` may drop finished summaries, which
// then neither come back through older mail of the same conversation nor count toward `limit`.
// Filters that set nothing answer an empty result without touching the database.
[[nodiscard]] Result<SearchResult> search_threads_where(const Store& store, const SearchFilters& filters,
                                                        std::span<const std::int64_t> extra_ids, std::int64_t limit,
                                                        bool conversations, const KeepSummary& keep);
[[nodiscard]] Result<SearchResult> search_threads(const Store& store, const SearchFilters& filters,
                                                  std::span<const std::int64_t> extra_ids, std::int64_t limit,
                                                  bool conversations);
// The number of conversations (or single mails) search_threads lists without a limit, found
// without making their summaries; 0 for filters that set nothing.
[[nodiscard]] Result<std::int64_t> count_threads(const Store& store, const SearchFilters& filters,
                                                 std::span<const std::int64_t> extra_ids, bool conversations);

}  // namespace velmio::store
