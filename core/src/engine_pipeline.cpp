// The new-mail pipeline: what happens to mail after a sync pass stored it.
#include "engine.h"

namespace velmio {

Result<void> Engine::act_on_new_mail(const Account&, SyncStats&, bool) { return {}; }

}  // namespace velmio
