// Connecting outside AI apps: this program's server entry (its executable run with "--mcp")
// written into, and taken out of, the one settings file of each of six known AI apps; whether
// each app is connected; and the setup text a person copies into any other app by hand.
//
// Other apps' files often hold tokens and settings of their own, so the rules are strict: a file
// that can't be read safely (not JSON by the strict rules of json_text.h, or not laid out as
// expected) is never written and reads "unreadable"; an entry of the same name that another
// program wrote reads "taken" and is left alone; every other member survives with the same
// meaning (numbers keep their text); and a file is only ever replaced whole, by one rename, with
// the temporary and the backup beside it made private (write_safely).
//
// Everything here works on the folders in `Places` and the executable path it is given: no
// engine, no environment. Threads: any; nothing is locked, and two writers of one file at once
// leave one writer's whole file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmio::connections {

// How an app's file holds its servers.
enum class Format {
  McpServers,       // JSON, entries under "mcpServers"
  McpServersTyped,  // JSON, entries under "mcpServers" with "type": "stdio"
  ServersTyped,     // JSON, entries under "servers" with "type": "stdio"
  Toml,             // TOML, a "[mcp_servers.<name>]" table per entry
};

// One known AI app. Paths are relative to the home folder.
struct AiApp {
  std::string_view id;
  std::string_view name;
  std::string_view file;
  std::string_view desktop_entry;  // the desktop entry that shows it is installed; "" for none
  std::string_view folder;
  std::string_view hint;  // what to do after connecting
  Format format;
};

// The folders looked in, fixed when the engine is made: the home folder (empty: nothing is
// listed) and the folders desktop entries are installed in.
struct Places {
  std::filesystem::path home;
  std::vector<std::filesystem::path> application_dirs;
};

// The XDG application folders: $XDG_DATA_HOME/applications (default .local/share under `home`),
// then each of $XDG_DATA_DIRS/applications (default /usr/local/share and /usr/share); relative
// folders in either variable are ignored, as the XDG rules say. Null means unset.
std::vector<std::filesystem::path> application_dirs(const std::filesystem::path& home, const char* data_home,
                                                    const char* data_dirs);

enum class Link { Connected, NotConnected, Outdated, Taken, Unreadable };
// "connected", "not_connected", "outdated", "taken", "unreadable".
std::string_view link_word(Link link);

// One row of the status list.
struct AppLink {
  std::string id;
  std::string name;
  std::string link;  // link_word
  std::string after;
  bool operator==(const AppLink&) const = default;
};

// The entry's name, and the older names that count as ours when they carry our arguments.
inline constexpr std::string_view kEntry = "velmio";
inline constexpr std::string_view kOlderEntries[] = {"tobri", "zibbo"};

// The app with that id, or CoreError::Invalid "Unknown AI app.".
[[nodiscard]] Result<const AiApp*> find(std::string_view id);
// Every known app, in table order.
const std::vector<AiApp>& apps();

// The state of the app's file at `path` for the executable `command`.
Link link_of(const AiApp& app, const std::filesystem::path& path, std::string_view command);
// The apps present here (file there, folder a directory, or desktop entry installed), in table
// order, each with link_of. None without a home folder.
std::vector<AppLink> list(const Places& places, std::string_view command);
// The text for Copy setup: {"mcpServers": {"velmio": {"args": ["--mcp"], "command": command}}}
// laid out as json_text.h's pretty does.
std::string setup_text(std::string_view command);

// Writes our entry into the app's file (nothing when already connected). Refusals, all
// CoreError::Invalid: "Unknown AI app."; "<name>, already has a different connection called
// "velmio", so we left it alone."; "We couldn't safely read <name>'s settings, so we left them
// alone. Use Copy setup instead."; and write_safely's error.
[[nodiscard]] Result<void> connect(const Places& places, std::string_view id, std::string_view command);
// Takes our entries out of the app's file (nothing when not connected, or when "velmio" is
// another program's). The same refusals for an unknown app, an unreadable file and a failed write.
[[nodiscard]] Result<void> disconnect(const Places& places, std::string_view id, std::string_view command);

// Replaces the file at `path` (its symbolic links resolved, so a link stays a link) with `text`:
// the folder made when missing, the old file copied to "<name>.before-tobri" beside it, the text
// written to "<name>.tobri-saving" beside it and renamed over the file. Both are made afresh,
// owner-only, never through a link left at their names, and given the old file's permission bits
// before anything is written. Any failure is CoreError::Invalid "Couldn't save the connection: "
// and the system's text, and leaves the file as it was.
[[nodiscard]] Result<void> write_safely(const std::filesystem::path& path, std::string_view text);

// ---- the TOML file, line by line

// A TOML basic string of the text: JSON's escapes, DEL escaped too.
std::string toml_string(std::string_view text);
// The three lines of our table, each ended by a line feed.
std::string codex_entry(std::string_view command);
// The line range [first, end) of the table "[mcp_servers.<name>]" with its own sub-tables, in the
// text split at line feeds; comments ("#" to the end of a line) are dropped for matching. None
// when there is none.
struct Block {
  std::size_t first = 0;
  std::size_t end = 0;
};
std::optional<Block> codex_block(std::string_view text, std::string_view name);
// Whether the table holds our arguments: a line that, without comments and white space, reads
// args=["--mcp"].
bool codex_block_is_ours(std::string_view text, const Block& block);
// The text without that table (unchanged when there is none); a blank line before a table that
// ran to the end goes with it; the rest ends with a line feed, or is empty.
std::string codex_without(std::string_view text, std::string_view name);
// The text without "velmio" whoever wrote it, then without each older name's table that is ours.
std::string codex_without_entry(std::string_view text);

}  // namespace velmio::connections
