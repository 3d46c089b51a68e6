// Mail rules as the sync and the new-mail pipeline reach them.
#include "engine.h"

namespace velmio {

Result<bool> Engine::has_filters(const Account&) { return false; }

}  // namespace velmio
