// The decisions behind the command bridge, the theme and the remote pictures, kept free of GTK so
// that each can be checked on its own: what a page's message asks for, which shell command answers
// it, whether its arguments fit, whether the windows go dark, and which addresses a picture fetch
// may reach.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "images/images.h"
#include "model/model.h"
#include "shell/app.h"

namespace velmio::shell {

// ---------------------------------------------------------------- refusals

// A value or a refusal: the text the page's promise rejects with.
template <typename T>
using Checked = tl::expected<T, std::string>;

inline tl::unexpected<std::string> refusal(std::string text) { return tl::unexpected<std::string>(std::move(text)); }

// The one answer to a message that is not the app's own: no detail for a page that may be a
// stranger's.
inline constexpr const char* kRefused = "This page can't use the app's commands.";

// ---------------------------------------------------------------- a page's message

// emitTo: an event for the windows of one label.
struct EmitMessage {
  std::string label;
  std::string event;
  Json payload;
};

// invoke: one shell command with its arguments (not checked yet).
struct InvokeMessage {
  std::string cmd;
  Json args;
};

// part: one chunk of a long text of an answer held for the page (take_large_texts).
struct PartMessage {
  std::uint64_t id = 0;
  std::size_t part = 0;
  std::size_t chunk = 0;
};

using PageMessage = std::variant<EmitMessage, InvokeMessage, PartMessage>;

// What a page's message (already read as JSON) asks for. Refused with kRefused: anything but an
// object carrying `token`, or a kind other than "emit", "invoke" and "part", or an invoke without a
// command name, or a part without whole numbers for its id, part and chunk. An emit without a text
// label and event name has its own refusal.
Checked<PageMessage> read_message(const Json& message, std::string_view token);

// ---------------------------------------------------------------- the command table

struct ShellWindow;
class PendingReply;
using Reply = std::shared_ptr<PendingReply>;

// Runs one shell command: answers through `reply` (now or later), or refuses its arguments.
using ShellCommand = Checked<void> (*)(ShellWindow& w, const Json& args, const Reply& reply);

struct ShellCommandRow {
  std::string_view name;
  ShellCommand handler = nullptr;
  bool test_only = false;  // answered by test builds only
};

constexpr bool sorted_and_unique(std::span<const ShellCommandRow> rows) {
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (!(rows[i - 1].name < rows[i].name)) return false;
  }
  return true;
}

// The closed list of shell commands, sorted by name with every name once (bridge.cpp).
std::span<const ShellCommandRow> shell_command_table();

// The row that answers `message` in a table sorted by name: refused as an unknown command when the
// table has no such name or the row is for test builds only and this is not one, and then when
// its arguments are not an object.
Checked<const ShellCommandRow*> command_for(std::span<const ShellCommandRow> table, const InvokeMessage& message,
                                            bool test_build);

// ---------------------------------------------------------------- arguments

enum class ArgType { Text, Bool, Integer };

// args[key], present and of `type`; an optional one may also be absent or null (then nullptr).
// Refused with "The command COMMAND needs KEY as TYPE.".
Checked<const Json*> check_arg(const Json& args, std::string_view command, std::string_view key, ArgType type,
                               bool optional = false);

Checked<std::string> text_arg(const Json& args, std::string_view command, std::string_view key);
Checked<bool> bool_arg(const Json& args, std::string_view command, std::string_view key);
Checked<std::int64_t> integer_arg(const Json& args, std::string_view command, std::string_view key);

// ---------------------------------------------------------------- theme

// Whether the windows go dark: the page's "dark", or the settings portal's "prefers dark" (1)
// when the page asked for neither "dark" nor "light".
bool prefers_dark(std::string_view theme, std::uint32_t portal_scheme);

// ---------------------------------------------------------------- large answers

// An answer's texts of at least this many bytes are held back from its JSON, which holds a
// marker in their place, and the page fetches them in chunks of kPartChunkBytes. Handed over
// whole, the 10 MB answer of an 8 MB report was made into one JavaScript string and sent on the
// main thread in 0.2 s, every click waiting, then parsed again on the page's main thread; in
// chunks each step is a few milliseconds, input is answered between them, and the page parses
// only the rest of the JSON.
inline constexpr std::size_t kOwnPartBytes = 256 * 1024;
inline constexpr std::size_t kPartChunkBytes = 512 * 1024;

// Moves every text of `answer` of at least `min_bytes` that is well-formed UTF-8 into `parts`, in
// the order met (an object's members in key order), leaving the object {marker: its index in
// parts} in its place. Other values stay as they are.
void take_large_texts(Json& answer, const std::string& marker, std::vector<std::string>& parts,
                      std::size_t min_bytes = kOwnPartBytes);

// Where each chunk of `text` ends (byte offsets, the last one its size): every `chunk_bytes`, or
// a little before so that no chunk ends inside a UTF-8 sequence. An empty text has no chunks.
std::vector<std::size_t> chunk_ends(std::string_view text, std::size_t chunk_bytes = kPartChunkBytes);

// ---------------------------------------------------------------- drawing

// Whether the pages may draw with the GPU: only when this computer has one the display's GL can
// reach, that is a DRM render node ("renderD128" among `dri_nodes`, the names in /dev/dri) or the
// proprietary NVIDIA device (`nvidia`: /dev/nvidia0 exists). Without one, GL is Mesa's software
// rasteriser, which compiles every new shader with LLVM on the CPU as each new kind of drawing
// first appears: a new screen's first frames (a conversation's first card) then took 0.4 to 2 s
// while the page's own thread sat idle, and WebKit's CPU painter draws the same tiles at once.
bool gpu_drawing(std::span<const std::string> dri_nodes, bool nvidia);

// gpu_drawing for this computer: the names in /dev/dri and whether /dev/nvidia0 exists.
bool gpu_drawing_here();

// WebKit's switch for its CPU painter (the page's tiles drawn on its own worker threads, still
// composited through GL), read once by each of its processes.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Turns the CPU painter on, in the environment the web processes inherit, when the pages may not
// draw with the GPU (`gpu_drawing`: gpu_drawing_here's answer); a value the user set is left as it
// is ("0" keeps GL painting). Called first thing in main, before any thread or GLib object exists.
void choose_painter(bool gpu_drawing);

// ---------------------------------------------------------------- remote pictures

// The guard of a picture fetch. Test builds reach their loopback picture servers: every name is
// looked up as 127.0.0.1, and that one address counts as public (every other private range stays
// closed). Other builds get the core's own guard: the program users get never builds this one.
images::Guard picture_guard(Kind kind);

}  // namespace velmio::shell
