// Actions on many conversations at once, as far as the new-mail pipeline needs them, and the
// lookup of the server folder a target word stands for. Any thread; each account's part opens
// its own IMAP session through the engine's credentials.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/pipeline.h"
#include "model/model.h"

namespace velmio {
class Engine;
class ImapConnection;
}  // namespace velmio

namespace velmio::engine {

// Applies one action to the conversations. Only "move" is built (the spam move uses it): the
// copies lying in each item's folder go to the server folder `to` names ("inbox", "trash",
// "junk", "archive" or a path), that folder is brought up to date and the old rows go.
// Answers {"done": n} or {"done": n, "problem": text}; when no account's part succeeded, the
// first failure. Invalid "Bad request." for any other action or a move without `to`.
[[nodiscard]] Result<Json> bulk_threads(Engine& engine, const std::vector<BulkThread>& threads,
                                        std::string_view action, const std::optional<std::string>& to);
// The server folder a target word or path stands for; may create "Trash", "Junk" or "Archive".
[[nodiscard]] Result<std::string> resolve_target(ImapConnection& conn, const Account& account,
                                                 std::string_view target);

}  // namespace velmio::engine
