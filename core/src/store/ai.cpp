// Store operations of the assistant features' stored answers. A key begins with the account id
// and a colon, so one account's entries go together when the account goes.
#include "store/ai_summaries.h"

namespace velmio {

Result<std::optional<std::string>> store::saved_summary(const Store& store, std::string_view key,
                                                        std::int64_t through) {
  auto conn = store.db();
  auto st = conn->prepare("SELECT text FROM ai_summaries WHERE thread_key = ?1 AND through >= ?2");
  if (!st) return fail(st.error());
  st->bind(1, key).bind(2, through);
  return st->maybe_one([](db::Row& r) { return r.text(0); });
}

Result<void> store::save_summary(const Store& store, std::string_view key, std::int64_t through,
                                 std::string_view text) {
  auto conn = store.db();
  auto done = conn->execute("INSERT OR REPLACE INTO ai_summaries (thread_key, through, text) VALUES (?1, ?2, ?3)", key,
                            through, text);
  if (!done) return fail(done.error());
  return {};
}

Result<void> store::forget_summaries(const Store& store, std::int64_t account_id) {
  auto conn = store.db();
  // The account id is a bound integer: the pattern holds digits and ":%" only, no wildcard of
  // the caller's.
  auto done = conn->execute("DELETE FROM ai_summaries WHERE thread_key LIKE ?1 || ':%'", account_id);
  if (!done) return fail(done.error());
  return {};
}

}  // namespace velmio
