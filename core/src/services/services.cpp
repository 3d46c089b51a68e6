#include "services/services.h"

#include "services/outside.h"

namespace velmio {

std::int64_t Services::unix_now() const { return outside.unix_now(); }

}  // namespace velmio
