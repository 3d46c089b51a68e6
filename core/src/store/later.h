// What the mail actions need of the Later marks: which conversation a "msg:" key stands for, and
// clearing a conversation's returned state once the user has dealt with it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/store.h"

namespace velmio::store {

// The conversation id a key stands for: "msg:<id>" is that message's conversation (NotFound
// "message" when no such message is stored); any other key comes back unchanged.
[[nodiscard]] Result<std::string> real_thread(const Store& store, std::string_view thread_key);
// The same, for a key asked under an account: "msg:<id>" names only a message of that account, so
// a mark or tag can never land on another inbox's conversation (NotFound "message" otherwise).
[[nodiscard]] Result<std::string> real_thread(const Store& store, std::int64_t account_id,
                                              std::string_view thread_key);
// Clears the conversation's returned state (back from snooze, no reply yet) and drops its marks
// row when no mark is left on it. One transaction; Db on failure.
[[nodiscard]] Result<void> clear_returned(const Store& store, std::int64_t account_id, std::string_view thread_id);

}  // namespace velmio::store
