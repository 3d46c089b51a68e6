// How the store writes a batch of the new-mail pass (one message's changes each) in one
// transaction: a store error keeps the messages written before it, as a commit per message did.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "store/db.h"

namespace velmio::store {

// Ends a batch on a store error: the batch's writes so far are committed and the error is the
// answer. An error that ended the whole transaction leaves nothing to keep; the commit then fails
// and the first error is still the answer.
inline tl::unexpected<CoreError> keep_and_fail(db::Transaction& tx, const CoreError& error) {
  (void)tx.commit();
  return fail(error);
}

// Runs one message's several writes (`write`, taking no arguments and answering Result<void>)
// under a savepoint of the batch's transaction `tx` on `conn`: an error undoes that message's
// writes only, then ends the batch as keep_and_fail does.
template <class F>
[[nodiscard]] Result<void> write_one(db::Connection& conn, db::Transaction& tx, F&& write) {
  if (auto marked = conn.exec("SAVEPOINT one"); !marked) return keep_and_fail(tx, marked.error());
  auto done = write();
  if (!done) {
    if (conn.exec("ROLLBACK TO one") && conn.exec("RELEASE one")) return keep_and_fail(tx, done.error());
    return fail(done.error());
  }
  if (auto released = conn.exec("RELEASE one"); !released) return fail(released.error());
  return {};
}

}  // namespace velmio::store
