// Small helpers shared by the store tests: a temporary folder that removes itself, a valid key,
// and reading a file's bytes.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace velmio::testing {

// Each object owns one uniquely named folder from construction to destruction; copying is deleted
// because two owners would both remove the same folder.
class TempDir {
 public:
  explicit TempDir(const std::string& name = "velmio-store") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    // Replaces the six X's inside `tmpl` itself, so `path_` is set only afterwards.
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Owner access comes back first, so a folder a test made read-only can still be emptied; `ec`
    // keeps both calls from throwing in the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline const std::string kKeyA(64, 'a');
// 32 + 32 gives 64 characters, the same length as `kKeyA`.
inline const std::string kKeyB = std::string(32, '0') + std::string(32, 'f');

// A file that cannot be opened reads as an empty string.
inline std::string file_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace velmio::testing
