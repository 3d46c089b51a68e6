// Locks between programs on one machine: a lock on a file beside what it guards, held by one
// program alone or shared by any number of them.
#pragma once

#include <filesystem>
#include <optional>
#include <utility>

#include "base/error.h"

namespace velmio {

// A lock between programs, on a file that stays in place (created owner-only when missing, never
// deleted: deleting a lock file lets two holders in). Released when destroyed or when the holding
// process ends, however it ends. Threads of one process holding FileLocks on one file exclude each
// other too. A lock held alone excludes every other holder; shared ones exclude only a lock held
// alone. Nothing here queues a program waiting to hold the lock alone before later sharers: a
// caller that needs that orders its waiters itself.
class FileLock {
 public:
  // Waits until the lock is free. Errors: CoreError::Invalid "Could not lock <path>: <reason>".
  [[nodiscard]] static Result<FileLock> wait(const std::filesystem::path& path);
  // Waits until no holder has the lock alone, then holds it shared with the others. Errors as wait.
  [[nodiscard]] static Result<FileLock> wait_shared(const std::filesystem::path& path);
  // The lock if it is free now, none when another holder has it.
  [[nodiscard]] static Result<std::optional<FileLock>> try_take(const std::filesystem::path& path);
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace velmio
