// The store's side of purchase marks: mail stored before the purchase test ran (or cleared for a
// new decision) gets the caller's decision by subject and sender.
#include "store/purchases.h"

#include <vector>

namespace velmio {

namespace {

struct Unsorted {
  std::int64_t id = 0;
  std::string subject;
  std::string sender;
};

// One batch, read on a reader and finished before the writer is taken.
Result<std::vector<Unsorted>> next_batch(const Store& store) {
  auto conn = store.reading_db();
  auto st = conn->prepare("SELECT id, subject, from_addr FROM messages WHERE purchase IS NULL LIMIT ?1");
  if (!st) return fail(st.error());
  st->bind(1, store::kPurchaseBatch);
  return st->all([](db::Row& r) {
    return Unsorted{r.i64(0), r.opt_text(1).value_or(""), r.opt_text(2).value_or("")};
  });
}

}  // namespace

Result<std::int64_t> store::sort_purchases(const Store& store, const IsPurchase& is_purchase) {
  std::int64_t total = 0;
  while (total < kPurchasesPerCall) {
    auto batch = next_batch(store);
    if (!batch) return fail(batch.error());
    if (batch->empty()) break;
    auto conn = store.db();
    auto tx = conn->begin();
    if (!tx) return fail(tx.error());
    for (const Unsorted& row : *batch) {
      auto done = conn->execute("UPDATE messages SET purchase = ?2 WHERE id = ?1", row.id,
                                is_purchase(row.subject, row.sender));
      if (!done) return fail(done.error());
    }
    if (auto committed = tx->commit(); !committed) return fail(committed.error());
    total += static_cast<std::int64_t>(batch->size());
  }
  return total;
}

}  // namespace velmio
