#include "services/saved_files.h"

namespace velmio {

void SavedFiles::add(std::string path) {
  const std::lock_guard lock(mutex_);
  paths_.insert(std::move(path));
}

bool SavedFiles::contains(std::string_view path) const {
  const std::lock_guard lock(mutex_);
  return paths_.find(path) != paths_.end();
}

}  // namespace velmio
