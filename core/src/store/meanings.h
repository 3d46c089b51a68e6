// The queue of mail waiting for meaning vectors, and the stored vectors.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "store/store.h"

namespace velmio::store {

// The newest queued messages outside junk, trash and drafts, with the text to embed: subject, a
// full stop and a space, then the body text (or the preview when the body has none) (reader).
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::string>>> mail_wanting_meaning(const Store& store,
                                                                                             std::int64_t limit);
// Stores a message's quantised vector (empty: none could be made) and takes it off the queue.
[[nodiscard]] Result<void> save_meaning(const Store& store, std::int64_t message_id,
                                        const std::vector<std::uint8_t>& bytes);

}  // namespace velmio::store
