/*
 * Opens or creates the lock file and takes flock on the new descriptor, which a FileLock then owns
 * until it closes it. The lock belongs to that one opening of the file, which is why two threads
 * that each open it exclude each other. The waiting forms block inside flock, while try_take
 * answers an empty optional when the lock is held elsewhere.
 */
#include "base/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velmio {

namespace {
Result<int> open_lock_file(const std::filesystem::path& path) {
  // O_CLOEXEC keeps a program started meanwhile from holding on to the descriptor, and with it the
  // lock, after this process closes its own. O_NOFOLLOW makes the open fail if the path ends in a
  // symbolic link.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(CoreError::invalid("Could not lock " + path.string() + ": " + std::strerror(errno)));
  return fd;
}

// Waits for the lock in the mode of `operation` (LOCK_EX or LOCK_SH).
Result<int> wait_for(const std::filesystem::path& path, int operation) {
  auto fd = open_lock_file(path);
  if (!fd) return fail(fd.error());
  while (::flock(*fd, operation) != 0) {
    if (errno == EINTR) continue;
    // Saved first, since close may change errno.
    const int e = errno;
    ::close(*fd);
    return fail(CoreError::invalid("Could not lock " + path.string() + ": " + std::strerror(e)));
  }
  return *fd;
}
}  // namespace

Result<FileLock> FileLock::wait(const std::filesystem::path& path) {
  auto fd = wait_for(path, LOCK_EX);
  if (!fd) return fail(fd.error());
  return FileLock(*fd);
}

Result<FileLock> FileLock::wait_shared(const std::filesystem::path& path) {
  auto fd = wait_for(path, LOCK_SH);
  if (!fd) return fail(fd.error());
  return FileLock(*fd);
}

Result<std::optional<FileLock>> FileLock::try_take(const std::filesystem::path& path) {
  auto fd = open_lock_file(path);
  if (!fd) return fail(fd.error());
  while (::flock(*fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    ::close(*fd);
    if (e == EWOULDBLOCK) return std::optional<FileLock>();
    return fail(CoreError::invalid("Could not lock " + path.string() + ": " + std::strerror(e)));
  }
  return std::optional<FileLock>(FileLock(*fd));
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor releases the lock
}

}  // namespace velmio
