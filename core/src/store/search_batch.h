// Indexing a write batch for search in one statement. The search index turns the terms it has
// pending into a new segment at the start of every statement that writes inside a transaction;
// indexed from each message's and body's own trigger, a batch left one tiny segment per row and
// the index spent much of a sync merging them. Between the two calls below the triggers only
// note what the batch wrote (search_later), and the second call indexes all of it at once.
#pragma once

#include "base/error.h"
#include "store/db.h"

namespace velmio::store {

// Right after the batch's transaction began. The mark is a row of the transaction itself: a
// batch that fails or a process that dies rolls it back with everything the batch wrote.
[[nodiscard]] Result<void> begin_search_batch(db::Connection& conn);

// Right before the commit: the noted messages' rows (subject, people and stored body), the bodies
// saved for messages indexed earlier, then the notes and the mark cleared.
[[nodiscard]] Result<void> end_search_batch(db::Connection& conn);

// Indexes the own words of the bodies saved outside a batch (search_own_todo), on the caller's
// transaction: each body saver calls it after its insert, and opening a store once for those the
// own-words index was made over.
[[nodiscard]] Result<void> index_own_words(db::Connection& conn);

}  // namespace velmio::store
