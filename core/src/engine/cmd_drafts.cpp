// Command handlers of drafts.
#include "engine/cmd_drafts.h"
#include "store/drafts.h"
#include "engine/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<DraftArg>, 1>& record_fields(DraftArg*) {
  // Static, because the function returns a reference: a plain local would be gone once the caller
  // used it.
  static const std::array f{field<&DraftArg::id>("id", P::Required)};
  return f;
}

}  // namespace velmio

namespace velmio::engine::cmd {

Result<Draft> draft_get(const Services& s, DraftArg a) {
  auto draft = store::draft(s.store, a.id);
  if (!draft) return fail(draft.error());
  // Moves the draft out of the local result, which is an lvalue here and would otherwise be
  // copied.
  return std::move(*draft);
}

Result<std::vector<Draft>> draft_list(const Services& s) {
  auto drafts = store::drafts(s.store);
  if (!drafts) return fail(drafts.error());
  return std::move(*drafts);
}

}  // namespace velmio::engine::cmd
