// Command rows of accounts, connections, sync, folders and the app's own state.
#include "classify/alerts.h"
#include "engine/commands.h"

namespace velmio::commands {

namespace {
Result<Json> accounts_json(const Engine& e) {
  auto accounts = e.store().list_accounts();
  if (!accounts) return fail(accounts.error());
  return to_json(*accounts);
}
}  // namespace

void add_account_commands(CommandTable& table) {
  table.add("list_accounts", [](Engine& e, Json&&) { return accounts_json(e); });
  table.add_with<InboxOrder>("reorder_accounts", [](Engine& e, InboxOrder a) -> Result<Json> {
    // No id is checked against the stored accounts: the order is only a preference.
    std::string order;
    for (std::int64_t id : a.account_ids) {
      if (!order.empty()) order += ',';
      order += std::to_string(id);
    }
    if (auto saved = e.store().set_setting("inbox_order", order); !saved) return fail(saved.error());
    return accounts_json(e);
  });
  table.add_with<AccountArg>("list_folders", [](Engine& e, AccountArg a) -> Result<Json> {
    auto mode = e.setting("conversations");
    if (!mode) return fail(mode.error());
    auto folders = e.store().list_folders_counted(a.account_id, *mode == "on");
    if (!folders) return fail(folders.error());
    return to_json(*folders);
  });
  table.add("mail_health", [](Engine& e, Json&&) -> Result<Json> {
    auto since = e.keep_since();
    if (!since) return fail(since.error());
    auto inboxes = e.store().mail_health(e.options().max_body_bytes, *since);
    if (!inboxes) return fail(inboxes.error());
    auto bytes = e.store().database_size();
    if (!bytes) return fail(bytes.error());
    return Json{{"bytes", *bytes}, {"inboxes", std::move(*inboxes)}};
  });
  table.add("clear_saved_mail", [](Engine& e, Json&&) -> Result<Json> {
    if (auto cleared = e.store().clear_saved_mail(); !cleared) return fail(cleared.error());
    return Json{{"cleared", true}};
  });
  table.add("mail_sign_in_cancel", [](Engine& e, Json&&) -> Result<Json> {
    e.sign_in_cancel().raise();
    return Json{{"cancelled", true}};
  });
  table.add("alert_test", [](Engine& e, Json&&) -> Result<Json> {
    if (e.has_alert_sender()) {
      auto sound = e.setting("alert_sound");
      if (!sound) return fail(sound.error());
      e.alert_sender()(Alert{"Velmio", "", "Notifications are working.", std::nullopt, *sound == "on"});
    }
    return Json{{"sent", true}};
  });
}

}  // namespace velmio::commands
