// Slot locks are open-file-description record locks on one byte each: unlike classic record locks
// they are not dropped when any other descriptor of the file in the process closes, and they
// exclude holders within one process too.
#include "base/slot_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velmio {

namespace {
CoreError not_locked(const std::filesystem::path& path, int error) {
  return CoreError::invalid("Could not lock " + path.string() + ": " + std::strerror(error));
}
}  // namespace

Result<std::optional<SlotLock>> SlotLock::try_take(const std::filesystem::path& path, std::int64_t slot) {
  if (slot < 0) return fail(not_locked(path, EINVAL));
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(not_locked(path, errno));
  struct flock range {};
  range.l_type = F_WRLCK;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(slot);
  range.l_len = 1;
  while (::fcntl(fd, F_OFD_SETLK, &range) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    ::close(fd);
    if (e == EAGAIN || e == EACCES) return std::optional<SlotLock>();
    return fail(not_locked(path, e));
  }
  return std::optional<SlotLock>(SlotLock(fd));
}

SlotLock& SlotLock::operator=(SlotLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SlotLock::~SlotLock() {
  if (fd_ >= 0) ::close(fd_);  // the last descriptor of the open file: the lock goes with it
}

}  // namespace velmio
