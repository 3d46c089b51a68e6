// The store's side of purchase marks: mail stored before the purchase test ran (or cleared for a
// new decision) gets the caller's decision by subject and sender.
#include "store/purchases.h"

namespace velmio {

Result<void> store::sort_purchases(const Store& store, const IsPurchase& is_purchase) {
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  auto st = conn->prepare("SELECT id, subject, from_addr FROM messages WHERE purchase IS NULL");
  if (!st) return fail(st.error());
  struct Row {
    std::int64_t id;
    bool purchase;
  };
  auto rows = st->all([&](db::Row& r) { return Row{r.i64(0), is_purchase(r.text(1), r.text(2))}; });
  if (!rows) return fail(rows.error());
  for (const Row& row : *rows) {
    auto done = conn->execute("UPDATE messages SET purchase = ?2 WHERE id = ?1", row.id, row.purchase);
    if (!done) return fail(done.error());
  }
  return tx->commit();
}

}  // namespace velmio
