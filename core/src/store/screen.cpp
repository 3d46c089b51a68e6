// The screener's release of one sender: mail held back from a first-time sender becomes visible
// once the user lets that sender in (here or on another device).
#include "store/store.h"
#include "store/follow_internal.h"

namespace velmio {

Result<void> store::clear_screened_for(db::Connection& conn, std::string_view address) {
  auto done = conn.execute("UPDATE messages SET screened = 0 WHERE from_addr = ?1 COLLATE NOCASE AND screened = 1",
                           address);
  if (!done) return fail(done.error());
  return {};
}

Result<void> Store::clear_screened_for(std::string_view address) const {
  auto conn = db();
  return store::clear_screened_for(*conn, address);
}

}  // namespace velmio
