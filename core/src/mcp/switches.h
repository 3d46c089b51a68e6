// What outside AI apps may do and read: the agent-access switches (app settings "mcp_..." that
// stay on this computer), the refusal of a tool whose switch is off, whether a folder may be read
// or an inbox opened, and the view of the folders and conversations AI apps may see in lists.
//
// A switch is on only when its setting reads exactly "on"; a setting that can't be read counts as
// off everywhere here. Reading is further limited per inbox and folder by the user's "What AI may
// read" choices, which the app's own AI features share (assist::ai_may_read).
//
// Threads: any, several at once; nothing here keeps state.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>

#include "base/error.h"
#include "model/model.h"

namespace velmio {
class Store;
}  // namespace velmio

namespace velmio::mcp {

// Whether the switch `key` reads "on"; a failed read counts as off.
bool mcp_switch(const Store& store, std::string_view key);
// Nothing when the switch is on; else CoreError::Invalid "This isn't allowed. The person can
// change that in Settings › MCP." (a failed read counts as off).
[[nodiscard]] Result<void> mcp_needs(const Store& store, std::string_view key);

// The two switches the folder test reads.
struct ReadSwitches {
  bool drafts_shared = false;  // "mcp_drafts_shared": drafts count as an inbox; team inboxes open
  bool spam_trash = false;     // "mcp_spam_trash": trash and junk count as an inbox
};
ReadSwitches read_switches(const Store& store);

// Whether AI apps may read that folder of the account: drafts count as an inbox folder while
// drafts_shared is on, trash and junk while spam_trash is on; a team's shared inbox reads nothing
// unless drafts_shared is on; then assist::ai_may_read decides (the inbox's AI switch and its
// skipped folders).
bool may_read(const ReadSwitches& switches, const Account& account, std::string_view role, std::string_view path);
// may_read with the switches read now.
bool mcp_may_read(const Store& store, const Account& account, std::string_view role, std::string_view path);
// Whether AI apps may open the inbox at all: its own AI switch; for a team's shared inbox the
// shared switch and "mcp_drafts_shared" both.
bool mcp_may_open_inbox(const Store& store, const Account& account);

// What AI apps may see in lists, built anew for each call and never stored.
struct McpView {
  std::set<std::int64_t> folders;  // every readable folder of every account
  bool suspicious = false;         // "mcp_suspicious": conversations marked suspicious show

  // Whether a conversation of a list shows: its folder is readable, and it is not marked
  // suspicious unless such conversations may show. Nothing shows while no folder is readable.
  bool shows(const ThreadSummary& summary) const;
};
// Every folder of every account that may_read allows, and the suspicious switch. The first store
// error is the answer.
[[nodiscard]] Result<McpView> mcp_view(const Store& store);

}  // namespace velmio::mcp
