#include "services/held.h"

#include <utility>

namespace velmio {

bool HeldIds::take(std::int64_t id) {
  const std::lock_guard lock(mutex_);
  return ids_.insert(id).second;
}

void HeldIds::release(std::int64_t id) {
  const std::lock_guard lock(mutex_);
  ids_.erase(id);
}

bool HeldIds::contains(std::int64_t id) const {
  const std::lock_guard lock(mutex_);
  return ids_.contains(id);
}

std::optional<HeldIds::Hold> HeldIds::hold(std::int64_t id) {
  if (!take(id)) return std::nullopt;
  return Hold(this, id);
}

HeldIds::Hold::Hold(Hold&& other) noexcept : ids_(std::exchange(other.ids_, nullptr)), id_(other.id_) {}

HeldIds::Hold::~Hold() {
  if (ids_) ids_->release(id_);
}

}  // namespace velmio
