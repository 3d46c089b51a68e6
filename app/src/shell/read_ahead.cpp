/*
 * Turns the process's own memory map into a list of files and reads each one through, so that
 * later page faults find the data in the kernel's cache. Parsing and choosing are plain functions
 * of their inputs; the map is read and the sizes are taken on the calling thread, and only the
 * long reads run on the detached one.
 */
#include "shell/read_ahead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

namespace velmio::shell {

std::vector<std::string> mapped_files(std::string_view maps) {
  std::vector<std::string> files;
  std::set<std::string, std::less<>> seen;
  std::size_t start = 0;
  while (start < maps.size()) {
    std::size_t end = maps.find('\n', start);
    if (end == std::string_view::npos) end = maps.size();
    const std::string_view line = maps.substr(start, end - start);
    start = end + 1;
    // "address perms offset dev inode   path": the path is what follows the fifth field.
    std::size_t at = 0;
    // Each round skips one field and the spaces after it: in "7f00-7f10 r--p 0000 08:01 42
    // /usr/lib/a.so" five rounds end at the "/". An anonymous mapping runs out of text and gives
    // npos. Spaces within the path are kept.
    for (int field = 0; field < 5 && at != std::string_view::npos; ++field) {
      at = line.find(' ', at);
      if (at != std::string_view::npos) at = line.find_first_not_of(' ', at);
    }
    if (at == std::string_view::npos || line[at] != '/') continue;
    std::string_view path = line.substr(at);
    if (path.ends_with(" (deleted)")) continue;
    if (seen.insert(std::string(path)).second) files.emplace_back(path);
  }
  return files;
}

std::vector<std::string> read_ahead_list(const std::vector<std::string>& mapped, std::int64_t min_bytes,
                                         std::int64_t (*size_of)(const std::string& path)) {
  std::vector<std::pair<std::int64_t, std::string>> sized;
  std::vector<std::string> helpers;
  for (const auto& path : mapped) {
    const std::int64_t size = size_of(path);
    if (size >= min_bytes) sized.emplace_back(size, path);
    const auto slash = path.rfind('/');
    // Without a slash, npos + 1 wraps to 0 and the name is the whole path; the test below then
    // skips it.
    const std::string_view name = std::string_view(path).substr(slash + 1);
    if (slash != std::string::npos && name.starts_with("libwebkit2gtk-4.1.so")) {
      for (const char* program : {"WebKitWebProcess", "WebKitNetworkProcess"}) {
        helpers.push_back(path.substr(0, slash) + "/webkit2gtk-4.1/" + program);
      }
    }
  }
  for (const auto& path : helpers) {
    const std::int64_t size = size_of(path);
    // No minimum here: only the -1 of a missing file is dropped.
    if (size >= 0) sized.emplace_back(size, path);
  }
  std::stable_sort(sized.begin(), sized.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> out;
  for (auto& entry : sized) out.push_back(std::move(entry.second));
  return out;
}

void read_ahead_in_background() {
  std::ifstream in("/proc/self/maps");
  std::stringstream text;
  text << in.rdbuf();
  auto files = read_ahead_list(mapped_files(text.str()), kReadAheadMinBytes, [](const std::string& path) -> std::int64_t {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
  });
  // The thread owns the moved list, as it outlives this call.
  std::thread([files = std::move(files)]() {
    // Read through, a mebibyte at a time: the kernel's own read-ahead advice (posix_fadvise
    // WILLNEED, readahead) brought in only the first few megabytes of each file.
    std::vector<char> block(std::size_t{1} << 20);
    for (const auto& path : files) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      off_t at = 0;
      // The bytes are thrown away; reading them is the point. A 2.5 MiB file typically takes reads
      // of 1, 1 and 0.5 MiB, then a 0 that ends the loop, as an error's -1 would.
      for (ssize_t got; (got = ::pread(fd, block.data(), block.size(), at)) > 0;) at += got;
      ::close(fd);
    }
  }).detach();
}

}  // namespace velmio::shell
