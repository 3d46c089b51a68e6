// The files saved for the user in this run (in memory, for the engine's life).
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace velmio {

// The files saved for the user in this run: the download folder they go to, and the paths saved,
// which alone may be opened or shown later. Paths are only added; every engine starts with none.
// Any thread.
class SavedFiles {
 public:
  explicit SavedFiles(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& folder() const { return folder_; }
  void add(std::string path);
  bool contains(std::string_view path) const;

 private:
  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::set<std::string, std::less<>> paths_;  // guarded by mutex_
};

}  // namespace velmio
