// The counts of the brief above the inbox, and the mail with a due date coming up. Nothing here
// writes. Any thread; Db on a store failure.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.h"
#include "store/store.h"

namespace velmio::store {

// How far the brief looks either way for an inbox deadline: two days.
inline constexpr std::int64_t kBriefDeadlineSecs = 172'800;
// How far back junk that may be real mail is counted: 14 days.
inline constexpr std::int64_t kBriefJunkSecs = 1'209'600;
// How far back mail sorted away from "needs you" is counted: one day.
inline constexpr std::int64_t kBriefSortedSecs = 86'400;

struct BriefCounts {
  std::int64_t deadlines = 0;   // conversations with an inbox due date within two days of now
  std::int64_t maybe_real = 0;  // recent junk from a contact or in a conversation the user wrote in
  std::int64_t sorted = 0;      // inbox mail of the last day that does not need the user
  bool operator==(const BriefCounts&) const = default;
};

// The three counts of the brief at `now` (Unix seconds), on a reader connection.
[[nodiscard]] Result<BriefCounts> brief_counts(const Store& store, std::int64_t now);

// At most `limit` message ids due from one day before `now` to 60 days after it, outside junk,
// trash and drafts, the soonest due first.
[[nodiscard]] Result<std::vector<std::int64_t>> upcoming_due_messages(const Store& store, std::int64_t now,
                                                                      std::int64_t limit);

}  // namespace velmio::store
