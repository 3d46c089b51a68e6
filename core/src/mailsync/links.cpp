// Link warnings: the one-time repair of warnings stored before the current link rules.
#include "mailsync/links.h"

#include "store/settings.h"
#include "store/store.h"

namespace velmio::mailsync {

// The repair re-reads each stored "A link shows ..." warning against the current link check and
// drops the ones that no longer hold; the settings row marks it done. Until the link check is
// part of this build there is nothing to compare with, so the row is left unwritten: the repair
// then still runs once, in full, when the check arrives. A store failure is the only error.
Result<void> recheck_link_warnings(const Store& store) {
  auto done = store::setting(store, "link_warnings_rechecked_1");
  if (!done) return fail(done.error());
  return {};
}

}  // namespace velmio::mailsync
