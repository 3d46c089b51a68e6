// The tools with which outside AI apps change where mail lies or whether it is read: each works
// out which conversation, and which of its copies, the AI app may touch (by the rules of what AI
// apps may see), then calls the user's own mail action for each folder concerned.
//
// A tool over several folders stops at the first error; the folders already done stay done.
// Refusals are CoreError::Invalid with their texts below; store and mail-server errors pass
// through. Threads: any, several at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "actions/actions.h"
#include "base/error.h"
#include "services/services.h"

namespace velmio::mcp {

using Json = nlohmann::json;

// The user's IMAP sessions, as the mail actions reach the servers.
actions::Connect connector(const Services& s);

// "mark_read": {"changed": n}; "read" means unread only when it is JSON false.
[[nodiscard]] Result<Json> mark_read(const Services& s, const Json& args);
// "archive_conversation" and "delete_conversation": mcp_move to "archive" or "trash".
[[nodiscard]] Result<Json> archive_or_trash(const Services& s, const Json& args, std::string_view target);
// "move_conversation": the folder must have exactly that path and be no spam, sent, drafts or
// trash folder AI apps may read, else "It can't be moved to that folder.".
[[nodiscard]] Result<Json> move_conversation(const Services& s, const Json& args);

// The conversation's copies moved to the target ("archive", "trash" or a folder path) folder by
// folder, in ascending folder id: only copies that are no drafts, in no sent or drafts folder,
// and in a folder AI apps may read. {"moved": the sum}; nothing touched without such a copy.
[[nodiscard]] Result<Json> mcp_move(const Store& store, const actions::Connect& connect, std::int64_t account_id,
                                    std::string_view thread_id, std::string_view target);

// "mark_all_read": every unread conversation AI apps may see in the inbox folders of the
// inboxes they may open (one, or all without an account), marked read in pages of 5,000 (at
// most 60 pages). {"marked_read": n}, with "problem", the first server problem, when a server
// could not be told: the conversations are read here either way.
// "There's no inbox here that you may change." without such a folder.
[[nodiscard]] Result<Json> mcp_mark_all_read(const Store& store, const actions::Connect& connect,
                                             std::optional<std::int64_t> account_id);

// "delete_forever": the conversation's copies in spam and trash folders that AI apps may read
// as an inbox (so without the spam and trash switch), removed for good in ascending folder id.
// {"deleted": the sum}; "Only a conversation in the trash or spam can be deleted forever."
// without such a copy.
[[nodiscard]] Result<Json> mcp_delete_forever(const Store& store, const actions::Connect& connect,
                                              std::int64_t account_id, std::string_view thread_id);

}  // namespace velmio::mcp
