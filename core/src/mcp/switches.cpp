// The agent-access switches and read tests.
#include "mcp/switches.h"

#include "assist/material.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/settings.h"

namespace velmio::mcp {

bool mcp_switch(const Store& store, std::string_view key) {
  auto value = store::effective_setting(store, key);
  // The comparison is exact, so "On", "1" or an empty value all count as off. The value is looked
  // at only after the read is known to have succeeded.
  return value && *value == "on";
}

Result<void> mcp_needs(const Store& store, std::string_view key) {
  if (mcp_switch(store, key)) return {};
  return fail(CoreError::invalid("This isn't allowed. The person can change that in Settings › MCP."));
}

ReadSwitches read_switches(const Store& store) {
  return ReadSwitches{mcp_switch(store, "mcp_drafts_shared"), mcp_switch(store, "mcp_spam_trash")};
}

bool may_read(const ReadSwitches& switches, const Account& account, std::string_view role, std::string_view path) {
  // Renaming the role makes assist::ai_may_read judge the folder as an inbox folder, while the
  // path stays the real one. With the switch off the role goes through unchanged and that function
  // still decides.
  if (role == "drafts" && switches.drafts_shared) role = "inbox";
  if ((role == "trash" || role == "junk") && switches.spam_trash) role = "inbox";
  // This stands apart from the role changes above, so a shared inbox is refused whatever the
  // folder's role or path.
  if (account.prefs.team_shared && !switches.drafts_shared) return false;
  return assist::ai_may_read(account, role, path);
}

bool mcp_may_read(const Store& store, const Account& account, std::string_view role, std::string_view path) {
  return may_read(read_switches(store), account, role, path);
}

bool mcp_may_open_inbox(const Store& store, const Account& account) {
  if (!account.prefs.team_shared) return account.prefs.ai_allowed;
  // A shared inbox goes by shared_ai_allowed; its ai_allowed is not looked at here.
  return account.prefs.shared_ai_allowed && mcp_switch(store, "mcp_drafts_shared");
}

bool McpView::shows(const ThreadSummary& summary) const {
  if (folders.empty()) return false;
  if (summary.risk != 0 && !suspicious) return false;
  return folders.contains(summary.folder_id);
}

Result<McpView> mcp_view(const Store& store) {
  auto accounts = store::list_accounts(store);
  if (!accounts) return fail(accounts.error());
  // Read once before the loops, so every folder of every account is judged by the same pair of
  // switches and the settings aren't read again for each folder.
  const ReadSwitches switches = read_switches(store);
  McpView view;
  for (const Account& account : *accounts) {
    auto folders = store::list_folders_counted(store, account.id, true);
    if (!folders) return fail(folders.error());
    for (const Folder& folder : *folders) {
      if (may_read(switches, account, folder.role, folder.path)) view.folders.insert(folder.id);
    }
  }
  view.suspicious = mcp_switch(store, "mcp_suspicious");
  return view;
}

}  // namespace velmio::mcp
