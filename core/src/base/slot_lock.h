// A lock between programs on one numbered slot of a shared lock file: one file serves any number
// of items (the drafts being sent, by id), each item its own lock, and no file is left behind per
// item. The lock belongs to the open file, so two holders in one process exclude each other as
// two programs do, and it goes when its holder is destroyed or its process ends, however it ends.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "base/error.h"

namespace velmio {

class SlotLock {
 public:
  // The lock on slot `slot` (0 or more) of the file at `path` (created owner-only when missing,
  // never through a link) if no holder has it now; none when one does. Errors: CoreError::Invalid
  // "Could not lock <path>: <reason>".
  [[nodiscard]] static Result<std::optional<SlotLock>> try_take(const std::filesystem::path& path, std::int64_t slot);
  SlotLock(SlotLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SlotLock& operator=(SlotLock&& other) noexcept;
  SlotLock(const SlotLock&) = delete;
  SlotLock& operator=(const SlotLock&) = delete;
  ~SlotLock();

 private:
  explicit SlotLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace velmio
