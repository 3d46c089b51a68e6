// The screener's release of one sender: mail held back from a first-time sender becomes visible
// once the user lets that sender in (here or on another device).
#include "store/follow.h"
#include "store/follow_internal.h"

namespace velmio {

Result<void> store::clear_screened_for(db::Connection& conn, std::string_view address) {
  auto done = conn.execute("UPDATE messages SET screened = 0 WHERE from_addr = ?1 COLLATE NOCASE AND screened = 1",
                           address);
  if (!done) return fail(done.error());
  return {};
}

Result<void> store::clear_screened_for(const Store& store, std::string_view address) {
  auto conn = store.db();
  return store::clear_screened_for(*conn, address);
}

}  // namespace velmio
