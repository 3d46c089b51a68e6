// Conversation summaries: one conversation, one page's keys, or within some folders.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "store/store.h"
#include "store/threads.h"

namespace velmio::store {

// One conversation from its best folder, on the writer; none when it has no stored message.
[[nodiscard]] Result<std::optional<ThreadSummary>> summary_of(const Store& store, std::int64_t account_id,
                                                              std::string_view thread_id);
// The summaries of one page's keys, in key order, seen from `folder_id`, on a reader. In
// conversation mode (text keys) held messages do not count and a key whose counted rows are
// all held is left out; in single-message mode (integer keys) each summary's thread id is
// "msg:<id>". No keys: an empty list without touching the database.
[[nodiscard]] Result<std::vector<ThreadSummary>> fill_summaries(const Store& store, std::int64_t folder_id,
                                                                bool conversations, std::span<const ThreadKey> keys);
// The conversation of `summary` (its account, thread and folder) counting only messages in
// `folder_ids`, on the writer; none when nothing of it is counted there.
[[nodiscard]] Result<std::optional<ThreadSummary>> thread_summary_within(const Store& store,
                                                                         const ThreadSummary& summary,
                                                                         const std::set<std::int64_t>& folder_ids);

}  // namespace velmio::store
