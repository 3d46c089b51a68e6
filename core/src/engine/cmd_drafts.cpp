// Command handlers of drafts.
#include "engine/cmd_internal.h"
#include "store/drafts.h"

namespace velmio::engine::cmd {

Result<Json> draft_get(Engine& e, DraftArg a) {
  auto draft = store::draft(e.store(), a.id);
  if (!draft) return fail(draft.error());
  return to_json(*draft);
}

Result<Json> draft_list(Engine& e) {
  auto drafts = store::drafts(e.store());
  if (!drafts) return fail(drafts.error());
  return to_json(*drafts);
}

}  // namespace velmio::engine::cmd
