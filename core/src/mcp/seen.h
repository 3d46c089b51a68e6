// What outside AI apps get to see: the newest conversations of a folder role as short objects,
// the checks that an AI app may act on a conversation or message it names, the conversation
// itself as the tools read it, the recipients an AI app gives, the quoted part of a draft, and
// the small lists the tools answer with. Everything passes the switches and the per-inbox
// settings of mcp/switches.h; conversations AI apps may not see never use up a limit.
//
// Refusals: a conversation is refused with CoreError::Ai "ai_blocked" (assist's texts), a single
// message with CoreError::Invalid "That email isn't allowed."; store errors pass through.
// Threads: any, several at once; nothing here keeps state.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "assist/material.h"
#include "base/error.h"
#include "mcp/switches.h"
#include "model/model.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::mcp {

using Json = nlohmann::json;

// The conversation an AI app may act on, with the ids exactly as its call gave them.
struct ConversationRef {
  std::int64_t account_id = 0;
  std::string thread_id;
  bool operator==(const ConversationRef&) const = default;
};

// One conversation as AI apps get it in a list: {"account_id", "date", "people", "preview",
// "subject", "thread_id", "unread"}, without "encrypted".
Json trimmed(const ThreadSummary& summary);

// Up to `limit` of the summaries that the view shows, in their order, each re-read over only its
// messages in the view's folders (one with nothing left there is skipped). An encrypted
// conversation is left out with `leave_out_encrypted`, else listed with "preview" "" and
// "encrypted": true.
[[nodiscard]] Result<std::vector<Json>> mcp_shown(const Store& store, const McpView& view,
                                                  std::span<const ThreadSummary> summaries, std::int64_t limit,
                                                  bool leave_out_encrypted);
// The newest `limit` conversations AI apps may see in the unified-inbox folders of `role`, as a
// JSON array: the page read doubles until that many are found or the folders run out. A limit of
// 0 (or less) is the empty array.
[[nodiscard]] Result<Json> mcp_newest(const Store& store, std::string_view role, std::int64_t limit);

// The conversation a tool call names ("account_id", 0 unless a whole number; "thread_id", "" unless
// a string) when AI apps may read some of it: the unknown account's NotFound "account", and the
// three "ai_blocked" refusals (suspicious while "mcp_suspicious" is off; nothing readable with the
// inbox's AI switch off, for a team inbox or the user's own; nothing readable otherwise).
[[nodiscard]] Result<ConversationRef> mcp_conversation(const Store& store, const Json& args);
// The stored message when AI apps may read it: its folder known and readable, and not marked
// suspicious unless "mcp_suspicious" is on; else "That email isn't allowed.". An unknown message
// or account is the store's error.
[[nodiscard]] Result<MessageDetail> mcp_check_message(const Store& store, std::int64_t message_id);
// The conversation as the tools read it (assist::tools_conversation over what mcp_may_read lets AI
// apps read, suspicious mail while "mcp_suspicious" is on, every body fetched); the refusals of
// mcp_conversation, and the first failed fetch.
[[nodiscard]] Result<Json> readable_thread_for_tools(const Store& store, const assist::FetchBody& fetch,
                                                     std::int64_t account_id, std::string_view thread_id,
                                                     bool attachments);

// An AI app's "to" or "cc": not an array gives no one. Each element, trimmed of white space, must
// be a string holding an "@" with something on both sides of the last one, and no white space,
// control or format character (NUL included) nor any of , ; < > " ( ) [ ] \ : these go into
// headers and the SMTP envelope. The first element that isn't is CoreError::Invalid "\"<the
// trimmed text>\" isn't an email address." (a non-string reads as "").
[[nodiscard]] Result<std::vector<Addr>> addresses(const Json& value);
// The quoted part of a draft's HTML as the text a reader sees: everything after the first "</p>",
// trimmed; "" without one.
std::string quoted_text(std::string_view html);

// ---- the lists the tools answer with, each in its input's order

// The address texts, one per Addr.
std::vector<std::string> address_texts(std::span<const Addr> list);
// {"account_id", "email"} of each account AI apps may open (mcp_may_open_inbox).
Json inbox_items(const Store& store, std::span<const Account> accounts);
// {"folder": the path, "kind": the role} of each folder the test passes.
Json folder_items(std::span<const Folder> folders, const std::function<bool(const Folder&)>& passes);

}  // namespace velmio::mcp
