// Where the app keeps its files and what it calls this computer, read from the desktop's own
// conventions (XDG base and user folders, systemd's machine-info).
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "secrets/secrets.h"

namespace velmio::host {

// The app's identifier: the data folder's name, the keyring's service name and the desktop
// application id. Every program that reads the user's secrets names the keyring service with this
// one constant: the store key and the mail passwords of existing users are saved under it.
inline constexpr const char* kAppId = "com.brenic.zibbo";

// The user's home folder: $HOME when it is an absolute path, else the account's own; none without
// either.
std::optional<std::filesystem::path> home_folder();

// The data folder: $XDG_DATA_HOME (an absolute path; otherwise ~/.local/share) joined with the
// app's identifier. Missing folders on the way are created with owner-only access (0700). The app,
// the bridge mode and velmio-call all use this one function. Fails when there is no home folder to
// start from or the folder can't be created.
[[nodiscard]] Result<std::filesystem::path> data_folder();

// The socket outside AI apps reach the running app through, in `home`:
// "<home>/.local/share/com.brenic.zibbo/mcp.sock", whatever XDG_DATA_HOME says. AI apps start
// the bridge (`velmio --mcp`) with a reduced environment that keeps HOME but not the XDG
// variables, so the app and the bridge agree on the home folder alone.
std::filesystem::path mcp_socket_path(const std::filesystem::path& home);
// The same in home_folder(); none without one (never a relative path).
std::optional<std::filesystem::path> mcp_socket_path();

// The data folder's identity in the keyring, so each folder keeps secrets of its own: the
// SHA-256 (lower-case hex) of its real path (links resolved; the path as given when it can't be
// resolved). A copy of a folder elsewhere is another folder, with none of the first one's secrets.
std::string folder_identity(const std::filesystem::path& data_dir);

// Whether `data_dir` is the folder data_folder() answers (links resolved), without creating
// anything: the one folder whose secrets were kept before each folder had its own.
bool is_default_data_folder(const std::filesystem::path& data_dir);

// The keyring store of the secrets of `data_dir`: its own item, and the default folder also takes
// over the items kept before each folder had its own. Touches no keyring; cannot fail.
std::shared_ptr<KeychainStore> folder_secrets(const std::filesystem::path& data_dir);

// Where saved attachments go: the XDG Downloads folder, else the XDG Documents folder (both from
// $XDG_CONFIG_HOME/user-dirs.dirs), else ~/Downloads. Never fails; the folder may not exist yet.
std::filesystem::path saved_files_folder();

// This computer's name for the account server: PRETTY_HOSTNAME of the machine-info file, else the
// host name, else "Linux". Trimmed, valid UTF-8, never empty.
std::string device_name(const std::filesystem::path& machine_info = "/etc/machine-info");

// The launch instant: the first call stores "now", every later call answers the same instant.
std::chrono::steady_clock::time_point launched();

}  // namespace velmio::host
