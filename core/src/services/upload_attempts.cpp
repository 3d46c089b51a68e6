#include "services/upload_attempts.h"

namespace velmio {

std::optional<std::string> UploadAttempts::tried(std::int64_t draft_id, std::int64_t updated_at) const {
  const std::lock_guard lock(mutex_);
  auto it = attempts_.find(draft_id);
  if (it == attempts_.end() || it->second.updated_at != updated_at) return std::nullopt;
  return it->second.rfc_id;
}

void UploadAttempts::remember(std::int64_t draft_id, std::int64_t updated_at, std::string rfc_id) {
  const std::lock_guard lock(mutex_);
  attempts_[draft_id] = Attempt{updated_at, std::move(rfc_id)};
}

void UploadAttempts::forget(std::int64_t draft_id) {
  const std::lock_guard lock(mutex_);
  attempts_.erase(draft_id);
}

}  // namespace velmio
