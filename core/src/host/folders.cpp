#include "host/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include <openssl/evp.h>

#include "base/ascii.h"
#include "base/utf8.h"

namespace velmio::host {

namespace {

std::optional<std::filesystem::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path p(value);
  // The XDG rules ignore relative paths: they would depend on the folder the app starts in.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
  if (auto home = env_path("HOME")) return home;
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
    return std::filesystem::path(pw->pw_dir);
  return std::nullopt;
}

namespace {

// One value of a shell-style assignment file: double or single quotes removed, backslash escapes
// inside double quotes undone.
std::string unquote(std::string_view v) {
  v = ascii::trim(v);
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') return std::string(v.substr(1, v.size() - 2));
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

// NAME=value from a shell-style assignment file; nothing when the file or the name is missing.
std::optional<std::string> read_assignment(const std::filesystem::path& file, std::string_view name) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::optional<std::string> found;
  while (std::getline(in, line)) {
    std::string_view l = ascii::trim(line);
    if (l.empty() || l.front() == '#') continue;
    if (!l.starts_with(name) || l.size() <= name.size() || l[name.size()] != '=') continue;
    found = unquote(l.substr(name.size() + 1));  // the last assignment wins, as in a shell
  }
  return found;
}

// A folder of user-dirs.dirs: "$HOME/..." or an absolute path. A folder equal to the home folder
// means "not set" in that file's convention.
std::optional<std::filesystem::path> user_dir(const std::filesystem::path& dirs_file, std::string_view name,
                                              const std::filesystem::path& home) {
  auto value = read_assignment(dirs_file, name);
  if (!value) return std::nullopt;
  std::filesystem::path p;
  if (value->starts_with("$HOME")) {
    std::string rest = value->substr(5);
    while (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
    p = home / rest;
  } else if (!value->empty() && value->front() == '/') {
    p = *value;
  } else {
    return std::nullopt;
  }
  if (p.lexically_normal() == home.lexically_normal() || (p.lexically_normal() / "") == (home.lexically_normal() / ""))
    return std::nullopt;
  return p;
}

// The data folder's path, nothing created.
std::optional<std::filesystem::path> data_folder_path() {
  if (auto xdg = env_path("XDG_DATA_HOME")) return *xdg / kAppId;
  if (auto home = home_folder()) return *home / ".local" / "share" / kAppId;
  return std::nullopt;
}

// The path with its links resolved, or as given when that fails (a folder not made yet).
std::filesystem::path real_path(const std::filesystem::path& p) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(p, ec);
  if (ec) return std::filesystem::absolute(p, ec).lexically_normal();
  return resolved;
}

}  // namespace

Result<std::filesystem::path> data_folder() {
  const auto path = data_folder_path();
  if (!path) return fail(CoreError::invalid("No home folder to keep the app's data in."));
  const std::filesystem::path folder = *path;
  // Create each missing step with owner-only access, as the XDG rules ask for the base folder.
  std::filesystem::path step;
  for (const auto& part : folder) {
    step /= part;
    if (::mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(CoreError::invalid("Couldn't create the folder " + step.string() + ": " + std::strerror(errno)));
    }
  }
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return fail(CoreError::invalid("The data folder " + folder.string() + " isn't a folder."));
  return folder;
}

std::filesystem::path mcp_socket_path(const std::filesystem::path& home) {
  return home / ".local" / "share" / kAppId / "mcp.sock";
}

std::optional<std::filesystem::path> mcp_socket_path() {
  auto home = home_folder();
  if (!home) return std::nullopt;
  return mcp_socket_path(*home);
}

std::string folder_identity(const std::filesystem::path& data_dir) {
  const std::string text = real_path(data_dir).string();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  [[maybe_unused]] const int ok = EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  assert(ok == 1 && "SHA-256 is always there");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0f];
  }
  return out;
}

bool is_default_data_folder(const std::filesystem::path& data_dir) {
  const auto path = data_folder_path();
  return path && real_path(*path) == real_path(data_dir);
}

std::shared_ptr<KeychainStore> folder_secrets(const std::filesystem::path& data_dir) {
  return std::make_shared<KeychainStore>(std::string(kAppId), folder_identity(data_dir),
                                         is_default_data_folder(data_dir));
}

std::filesystem::path saved_files_folder() {
  const std::filesystem::path home = home_folder().value_or(std::filesystem::path("/"));
  std::filesystem::path config = env_path("XDG_CONFIG_HOME").value_or(home / ".config");
  const auto dirs_file = config / "user-dirs.dirs";
  if (auto d = user_dir(dirs_file, "XDG_DOWNLOAD_DIR", home)) return *d;
  if (auto d = user_dir(dirs_file, "XDG_DOCUMENTS_DIR", home)) return *d;
  return home / "Downloads";
}

std::string device_name(const std::filesystem::path& machine_info) {
  if (auto pretty = read_assignment(machine_info, "PRETTY_HOSTNAME")) {
    std::string name(ascii::trim(*pretty));
    if (!name.empty() && utf8::is_valid(name)) return name;
  }
  std::vector<char> buf(256, '\0');
  if (::gethostname(buf.data(), buf.size() - 1) == 0) {
    std::string name(ascii::trim(std::string_view(buf.data())));
    if (!name.empty() && utf8::is_valid(name)) return name;
  }
  return "Linux";
}

std::chrono::steady_clock::time_point launched() {
  static const std::chrono::steady_clock::time_point first = std::chrono::steady_clock::now();
  return first;
}

}  // namespace velmio::host
