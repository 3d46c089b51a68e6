// The tool list an outside AI app gets from "tools/list": each tool's name, description and input
// schema, in a fixed order, the four reading tools always and every other tool only while its
// switch is on. Built anew on every request, so a switch the user changes shows at the next one.
//
// Pure; any thread.
#pragma once

#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmio::mcp {

// Whether the switch with this settings key is on (the server passes mcp_switch over its store).
using SwitchTest = std::function<bool(std::string_view key)>;

// The JSON array of {"description", "inputSchema", "name"} objects: list_inboxes, search_mail,
// recent_mail, read_conversation; then save_draft ("mcp_drafts"); send_email sending straight
// away ("mcp_send_unasked"), or else with the user's approval followed by send_status
// ("mcp_send"); list_folders, mark_read, mark_all_read, archive_conversation, move_conversation
// ("mcp_organize"); delete_conversation ("mcp_delete"); delete_forever ("mcp_delete_forever");
// list_drafts ("mcp_drafts_shared"); read_attachment ("mcp_attachments"); spam_or_trash
// ("mcp_spam_trash").
nlohmann::json tools(const SwitchTest& on);

}  // namespace velmio::mcp
