// The connection forms of store/spam.h, for the store's own files that compose them
// inside their own transaction.
#pragma once

#include "base/error.h"
#include "model/marks.h"
#include "store/mail.h"
#include "store/spam.h"

namespace velmio::store {

// The steps of store::merge_words and store::clear_all_screened (spam.cpp).
[[nodiscard]] Result<void> merge_words(db::Connection& conn, std::span<const WordCount> words);
[[nodiscard]] Result<void> clear_all_screened(db::Connection& conn);

}  // namespace velmio::store
