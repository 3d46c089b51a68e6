// Indexing a write batch for search in one statement. The search index turns the terms it has
// pending into a new segment at the start of every statement that writes inside a transaction;
// indexed from each message's and body's own trigger, a batch left one tiny segment per row and
// the index spent much of a sync merging them. Between the two calls below the triggers only
// note what the batch wrote (search_later), and the second call indexes all of it at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/db.h"

namespace velmio::store {

// Right after the batch's transaction began. The mark is a row of the transaction itself: a
// batch that fails or a process that dies rolls it back with everything the batch wrote.
[[nodiscard]] Result<void> begin_search_batch(db::Connection& conn);

// Right before the commit: the noted messages' rows (subject, people and stored body), the bodies
// saved for messages indexed earlier, then the notes and the mark cleared.
[[nodiscard]] Result<void> end_search_batch(db::Connection& conn);

// In place of end_search_batch, for a body saved with its search words noted rather than
// indexed, so that the save's commit does not wait for the two indexes: the mark cleared, the
// body's note (search_later, people NULL) kept for index_noted_bodies, run in a transaction of
// its own after the commit. Only for a batch that saved bodies of indexed messages and wrote no
// message. A note left by a process that ended before indexing it is taken by the next
// index_noted_bodies or end_search_batch, whichever comes first.
[[nodiscard]] Result<void> end_search_batch_noted(db::Connection& conn);

// Indexes every noted body (body words and own words) and clears the notes, in one transaction
// of the writer; none when there are none. Answers whether there were.
[[nodiscard]] Result<bool> index_noted_bodies(db::Connection& conn);

// Indexes the own words of the bodies saved outside a batch (search_own_todo), on the caller's
// transaction: each body saver calls it after its insert, and opening a store once for those the
// own-words index was made over.
[[nodiscard]] Result<void> index_own_words(db::Connection& conn);

// A store made before the own-words index got leaner keeps its rows in search_index_own_old
// until they have moved to the new index, a few at a time after opening. The last row moved while
// rows are left to move, else none.
[[nodiscard]] Result<std::optional<std::int64_t>> own_words_moved_through(db::Connection& conn);

// Runs `update` (a statement naming search_index_own) on the own-words index and, while rows are
// left to move, on the old index too: a row not moved yet is changed where it still is.
template <class... A>
[[nodiscard]] Result<void> update_own_words(db::Connection& conn, std::string_view update, const A&... args);

// The statement with the old index in place of the new one.
[[nodiscard]] std::string on_old_own_words(std::string_view statement);

// How far the move has come: the last row moved and the last row to move (0 and 0 once all have
// moved, or where there was nothing to move), and whether the old index's tables are still being
// emptied.
struct OwnWordsMove {
  std::int64_t through = 0;
  std::int64_t last = 0;
  bool clearing = false;
  [[nodiscard]] bool done() const { return last == 0 && !clearing; }
};

// Moves the next `rows` rows to the new index in one transaction of the writer; once none are left,
// ends the move (searches and changes then use the new index alone) and empties what the old index
// held, `rows` rows of each of its tables a step. An interrupted step leaves everything as it was.
[[nodiscard]] Result<OwnWordsMove> move_own_words(db::Connection& conn, std::int64_t rows);

// How far the move has come in messages, for the screen: those moved and all that move (the
// messages up to the last row to move). None when no move is under way.
struct OwnWordsProgress {
  std::int64_t done = 0;
  std::int64_t total = 0;
};
[[nodiscard]] Result<std::optional<OwnWordsProgress>> own_words_progress(db::Connection& conn);

// Drops the old index when it has nothing left to move (an empty store's), on the caller's
// transaction.
[[nodiscard]] Result<void> end_own_words_move_if_empty(db::Connection& conn);

template <class... A>
Result<void> update_own_words(db::Connection& conn, std::string_view update, const A&... args) {
  auto moving = own_words_moved_through(conn);
  if (!moving) return fail(moving.error());
  if (auto done = conn.execute(update, args...); !done) return fail(done.error());
  if (!*moving) return {};
  if (auto done = conn.execute(on_old_own_words(update), args...); !done) return fail(done.error());
  return {};
}

}  // namespace velmio::store
