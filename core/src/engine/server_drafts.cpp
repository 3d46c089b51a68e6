// Drafts kept on the mail server: the upload of local drafts and the removal of copies that are
// no longer wanted.
#include "engine/server_drafts.h"

#include "store/store.h"

namespace velmio::engine {

Result<void> take_drafts_off_server(const Store& store) {
  // Every copy becomes a leftover that the next upkeep pass deletes on the server, and the drafts
  // forget their copies. One transaction: a draft never loses its link without its leftover.
  auto conn = store.db();
  auto tx = conn->begin();
  if (!tx) return fail(tx.error());
  auto queued = conn->execute(
      "INSERT OR IGNORE INTO draft_leftovers (account_id, rfc_id) "
      "SELECT account_id, server_rfc_id FROM drafts WHERE server_rfc_id IS NOT NULL");
  if (!queued) return fail(queued.error());
  auto forgotten =
      conn->execute("UPDATE drafts SET server_key = NULL, server_rfc_id = NULL WHERE server_rfc_id IS NOT NULL");
  if (!forgotten) return fail(forgotten.error());
  return tx->commit();
}

}  // namespace velmio::engine
