#include "services/ai_service.h"

#include <algorithm>

namespace velmio {

void AiService::give_back(double dollars) {
  std::lock_guard lock(allowance_mutex_);
  reserved_ = std::max(reserved_ - dollars, 0.0);
}

double AiService::reserved() const {
  std::lock_guard lock(allowance_mutex_);
  return reserved_;
}

}  // namespace velmio
