// Putting a verified package in place in a self-updating install: a folder <root> holding
// versions/<version>/ (bin/velmio, share/...) and a symbolic link `current` to the running one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "updates/feed.h"
#include "updates/signature.h"
#include "updates/version.h"

namespace velmio::updates {

inline constexpr const char* kNotPutInPlace = "The update couldn't be put in place. Your current version still works.";

struct UnpackLimits {
  // One version's install folder is tens of megabytes; these only stop a package built to fill
  // the disk or the folder table.
  std::uint64_t max_bytes = std::uint64_t{2} << 30;
  std::size_t max_entries = 20000;
};

// The <root> of the install the executable runs from: its path is <root>/versions/<v>/bin/velmio
// and <root>/current links to versions/<v>. None for a program run from anywhere else.
std::optional<std::filesystem::path> install_root(const std::filesystem::path& executable);

// The path that names this program across updates: <root>/current/bin/velmio in a self-updating
// install (so a login item never points at a removed version), the executable itself elsewhere.
std::filesystem::path lasting_program(const std::filesystem::path& executable);

// Unpacks a gzip-compressed tar into `into` (which must not exist): regular files and folders
// only, relative names without "..", modes 0755 or 0644. The error is a reason for the log; on
// failure nothing is left at `into`.
tl::expected<void, std::string> unpack(std::string_view package, const std::filesystem::path& into,
                                       const UnpackLimits& limits = {});

// Unpacks into versions/.incoming-<random>, checks bin/velmio, renames it to versions/<version>
// and points `current` at it in one rename; keeps the previous version and removes older ones.
// Any failure leaves `current` as it was and nothing of the package behind.
tl::expected<void, std::string> put_in_place(const std::filesystem::path& root, std::string_view version_text,
                                             std::string_view package, const UnpackLimits& limits = {});

// The install step of `update_install`: the signature and its trusted comment first, then
// put_in_place. Nothing is written before the package verified.
struct InstallSetup {
  PublicKey key;
  std::string platform;
  SemVer running;
  std::optional<std::filesystem::path> root;
  UnpackLimits limits{};
};
tl::expected<void, std::string> verify_and_install(const Waiting& waiting, const InstallSetup& setup);

// Replaces the process image with `program` and `arguments` (the first being the process's own
// name, as it was started). Returns never: when the exec fails it writes one line to standard
// error and ends the process with status 1.
[[noreturn]] void exec_in_place(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace velmio::updates
