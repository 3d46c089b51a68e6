// Store operations of the assistant features' caches. A cached summary is keyed by the account id,
// a colon and the thread, so one account's entries go together when the account goes.
#include "store/ai_summaries.h"

namespace velmio {

Result<void> store::forget_summaries(const Store& store, std::int64_t account_id) {
  auto conn = store.db();
  // The account id is a bound integer: the pattern holds digits and ":%" only, no wildcard of
  // the caller's.
  auto done = conn->execute("DELETE FROM ai_summaries WHERE thread_key LIKE ?1 || ':%'", account_id);
  if (!done) return fail(done.error());
  return {};
}

}  // namespace velmio
