// Reading and replacing other apps' settings files.
//
// A file is replaced only by renaming a complete, synced copy over it, so a crash leaves the old
// file or the new one, never half of either. The copy and the backup sit beside the file and may
// hold the same tokens it does: each is created afresh (O_EXCL, never through a link someone left
// at its name), owner-only until it is given the file's own permission bits, before a byte is
// written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/fd.h"
#include "connections/connections.h"
#include "connections/connections_internal.h"
#include "connections/json_text.h"

namespace velmio::connections {

namespace {

namespace fs = std::filesystem;

CoreError cannot_save(int error) { return CoreError::invalid("Couldn't save the connection: " + fd::error_text(error)); }

// Removes whatever is left at `path` from an earlier try: a file or a link (the link itself,
// never what it points to). Nothing there is fine.
int clear_leftover(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

// A new owner-only file at `path` holding `bytes`, given `mode` before it is written, then synced.
int write_new(const fs::path& path, std::string_view bytes, mode_t mode) {
  if (const int e = clear_leftover(path)) return e;
  fd::Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return errno;
  if (::fchmod(file.get(), mode) != 0) return errno;
  if (const int e = fd::write_all(file.get(), bytes)) return e;
  if (::fsync(file.get()) != 0) return errno;
  return file.close();
}

}  // namespace

Result<std::optional<std::string>> read_text(const fs::path& path) {
  // Not blocking: a pipe or device at the path is refused below instead of waited on.
  fd::Fd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::optional<std::string>{};
    return fail(CoreError::invalid(fd::error_text(errno)));
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return fail(CoreError::invalid(fd::error_text(errno)));
  if (!S_ISREG(st.st_mode)) return fail(CoreError::invalid("This is not a regular file."));
  if (static_cast<std::size_t>(st.st_size) > JsonLimits{}.max_bytes) {
    return fail(CoreError::invalid("This file is too large for a settings file."));
  }
  std::string text;
  if (const int e = fd::read_all(file.get(), text)) return fail(CoreError::invalid(fd::error_text(e)));
  return std::optional<std::string>(std::move(text));
}

Result<void> write_safely(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::path target = fs::canonical(path, ec);
  if (ec) target = path;
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    fs::create_directories(folder, ec);
    if (ec) return fail(cannot_save(ec.value()));
  }

  mode_t mode = 0600;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 0777;
    auto old = read_text(target);
    if (!old) return fail(CoreError::invalid("Couldn't save the connection: " + old.error().message()));
    const fs::path backup = target.string() + ".before-tobri";
    if (const int e = write_new(backup, old->value_or(""), mode)) return fail(cannot_save(e));
  } else if (errno != ENOENT) {
    return fail(cannot_save(errno));
  }

  const fs::path saving = target.string() + ".tobri-saving";
  if (const int e = write_new(saving, text, mode)) {
    (void)::unlink(saving.c_str());
    return fail(cannot_save(e));
  }
  if (::rename(saving.c_str(), target.c_str()) != 0) {
    const int e = errno;
    (void)::unlink(saving.c_str());
    return fail(cannot_save(e));
  }
  // The rename itself reaches the disk with the folder; the file is replaced either way, so a
  // failure here is no failure of the save.
  fd::Fd dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return {};
}

}  // namespace velmio::connections
