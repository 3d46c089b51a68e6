// One "tools/call" of an outside AI app, from its request to its result: the gates every call
// passes (the app lock, then agent access itself), the note of its use and its row in the
// activity log, the dispatch by tool name to the tools that read (here), organize (organize.h)
// and write (writing.h).
//
// A call never fails as a whole: every refusal and error becomes a result with "isError" and the
// error's display text (never its code), which the AI app shows.
//
// Threads: any, several at once (the server serves each connection on a thread of its own).
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "mcp/sends.h"
#include "services/services.h"

namespace velmio::mcp {

using Json = nlohmann::json;

// What a tool call needs of the running app: its services, the emails waiting for the user's
// approval, and the app lock's gate, which passes while the app is unlocked and otherwise answers
// the app's refusal of a locked app.
struct Agent {
  Services services;
  Sends& sends;
  std::function<Result<void>()> lock_gate;
};

// The "tools" array of "tools/list": the tool list while "mcp_on" reads exactly "on", else
// empty (also while the app is locked: only calls are refused then).
Json tool_list(const Store& store);

// The result object of one "tools/call" (`params` as the request gave it, `client` the name of
// the AI app from its "initialize", "" when none): {"content": [...]} on success, else
// {"content": [{"text": the error's display text, "type": "text"}], "isError": true}.
Json mcp_tool(const Agent& agent, std::string_view client, const Json& params);

// A tool by its exact name with its arguments (null when the call gave none): the tool's JSON
// answer or its error; the tool's switch is checked before any argument is read. "Unknown
// tool." for a name no tool has; "read_attachment" is mcp_read_attachment's.
[[nodiscard]] Result<Json> run_mcp_tool(const Agent& agent, std::string_view name, const Json& args);

// The content items of "read_attachment": "Attachment: <name>", then the file as text (text/*,
// */json, */xml in valid UTF-8), as an image (exactly image/png, gif, jpeg or webp) or as a
// resource "attachment:<message>/<part>", base64 with padding. At most kMaxAttachmentBytes.
[[nodiscard]] Result<Json> mcp_read_attachment(const Agent& agent, const Json& args);

// The largest attachment read_attachment opens.
inline constexpr std::size_t kMaxAttachmentBytes = 5'000'000;

// The "limit" of a listing: 20 when it is not a whole number, else raised to 1 and cut to 50.
std::int64_t limit_of(const Json& args);

}  // namespace velmio::mcp
