// The thread test of the Ask finders: which stored rows a question may draw on. A row passes when
// it is not marked risky, lies in a folder the AI may read, and, when the question is limited to
// one account, belongs to that account. The readable folders are worked out once per question
// (every account's folders through assist::ai_may_read), so each search row is tested without a
// store read.
//
// Threads: the test is a plain value, read by any thread; making one reads the store.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "base/error.h"
#include "model/model.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::ask {

struct ThreadTest {
  // The ids of every folder whose mail the AI may read.
  std::unordered_set<std::int64_t> readable_folders;
  // The one account a question is limited to; none for all.
  std::optional<std::int64_t> scope;

  // Whether a row (a message or conversation of a list or search) passes: risk 0, a readable
  // folder, the scope's account.
  bool passes(const ThreadSummary& row) const;
};

// The test for a question limited to `scope` (none: every account): the folders of every account,
// in the user's order, that assist::ai_may_read allows (never drafts, trash or junk; none of an
// account whose AI switch is off; none listed in its ai_skip_folders). Fails with the store's error.
[[nodiscard]] Result<ThreadTest> thread_test(const Store& store, std::optional<std::int64_t> scope);

}  // namespace velmio::ask
