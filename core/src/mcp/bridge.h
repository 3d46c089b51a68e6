// The stdio bridge of `velmio --mcp`: an AI app starts the program this way and speaks MCP over
// its standard input and output; the bridge only carries lines between those and the running
// app's MCP socket, unread and unchanged (blank ones too; a carriage return before a line feed
// is dropped). All MCP logic lives in the app.
//
// The bridge is the whole process's work: it ignores SIGPIPE, so a reader that went away is a
// write error rather than the end of the process. One thread.
#pragma once

#include <cstddef>
#include <filesystem>

#include "base/error.h"

namespace velmio::mcp {

// The longest line the bridge carries (64 MiB): an attachment the app sends whole is a third
// longer in base64 than the file.
inline constexpr std::size_t kMaxBridgeLine = std::size_t{64} << 20;

// Connects to the socket and relays until either side ends (success, at once, without waiting
// for a reply on its way). Any failure to connect is Invalid "Velmio isn't open. Open it and try
// again."; a read or write error on either side, or a longer line than kMaxBridgeLine, is
// Invalid with its text. Standard output is written line by line, each line as it arrives.
[[nodiscard]] Result<void> mcp_bridge(const std::filesystem::path& socket, int in = 0, int out = 1);

}  // namespace velmio::mcp
