// What the connection files share inside this folder: reading a settings file, and the link of a
// file's content once read.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "connections/connections.h"

namespace velmio::connections {

// The whole file, or none when it does not exist. CoreError::Invalid with the system's text when
// it can't be read, and also when it is no regular file or larger than a settings file can be.
[[nodiscard]] Result<std::optional<std::string>> read_text(const std::filesystem::path& path);

// The link of a Codex file's text.
Link toml_link(std::string_view text, std::string_view command);

}  // namespace velmio::connections
