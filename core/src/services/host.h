// What the shell hands the engine at construction: its hooks into the desktop and the folders
// the engine keeps files in. Every field may stay empty; an empty hook means the shell offers
// nothing of the kind (no browser to open, no notifications, no embedder...).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/error.h"
#include "services/hooks.h"

namespace velmio {

class IncludedAi;
class OnDeviceAi;
class PaidAi;

// Embedder, AlertSender and NewMailListener are the hooks new mail reaches (services/hooks.h).
using FileOpener = std::function<void(const std::filesystem::path& path, bool open)>;
using UrlOpener = std::function<Result<void>(std::string_view address)>;
using WritingListener = std::function<void(std::string_view live_id, std::string_view piece)>;

// The hooks are called on whichever worker thread runs the command, several at once; the shell
// makes them safe for that.
struct Host {
  // Turns a text into a meaning vector. None: meaning search is not available (the desktop
  // application's case on Linux).
  Embedder embedder = nullptr;
  // What the embedder is: its model's name and its vectors' dimension, set by whoever installs
  // one. The store keeps the identity its vectors came from and works them all out again under a
  // new one. Empty: not known, and vectors are never worked out again for it.
  std::string embedder_identity = {};
  // The operating system's own language model (on_device/on_device.h), kept for the engine's
  // whole life. None: on-device requests fail and its state reads 255.
  std::shared_ptr<OnDeviceAi> on_device = nullptr;
  // An API key the host offers for the user's AI requests, within what it allows
  // (services/included_ai.h). The desktop application offers none.
  std::shared_ptr<IncludedAi> included_ai = nullptr;
  // The host's own cloud AI service (paid/paid.h), used in place of the account server's. The
  // desktop application gives none.
  std::shared_ptr<PaidAi> paid_ai = nullptr;
  UrlOpener url_opener = nullptr;
  FileOpener file_opener = nullptr;
  AlertSender alert_sender = nullptr;
  NewMailListener new_mail_listener = nullptr;
  WritingListener writing_listener = nullptr;
  // Where the engine keeps its files. Empty: a private temporary folder, not created until
  // needed, that two engines in one process never share.
  std::filesystem::path data_dir = {};
  // Where saved attachments go. Empty: "downloads" in the data folder.
  std::filesystem::path downloads_dir = {};
  // The user's home folder, where the AI programs are looked for and which they are given as
  // HOME. Empty: the HOME environment variable when the engine is built.
  std::filesystem::path home_dir = {};
  // Where installed programs' desktop entries are looked for (to tell which AI apps are here).
  // Empty: the XDG application folders when the engine is built.
  std::vector<std::filesystem::path> application_dirs = {};
};

// The folder of a draft's attachment files: the data folder, "drafts", the draft id.
inline std::filesystem::path draft_dir(const std::filesystem::path& data_dir, std::int64_t draft_id) {
  return data_dir / "drafts" / std::to_string(draft_id);
}

// Deletes the data folder's "drafts" with everything in it (every draft's attachment files); a
// failure is ignored.
inline void remove_all_draft_files(const std::filesystem::path& data_dir) {
  std::error_code ignored;
  std::filesystem::remove_all(data_dir / "drafts", ignored);
}

}  // namespace velmio
