// Command handlers of accounts, folders and the app's own state.
#include "classify/alerts.h"
#include "engine/cmd_internal.h"
#include "engine/settings.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/settings.h"

namespace velmio::engine::cmd {

Result<Json> list_accounts(Engine& e) {
  auto accounts = store::list_accounts(e.store());
  if (!accounts) return fail(accounts.error());
  return to_json(*accounts);
}

Result<Json> reorder_accounts(Engine& e, InboxOrder a) {
  // No id is checked against the stored accounts: the order is only a preference.
  std::string order;
  // The comma goes in only when something is already there, so ids 3, 1, 2 give "3,1,2" with none
  // at either end. An empty list gives an empty string, which is saved too.
  for (std::int64_t id : a.account_ids) {
    if (!order.empty()) order += ',';
    order += std::to_string(id);
  }
  // Saving comes before listing, so the answer is read after the new order is stored; a failed
  // save returns without a list.
  if (auto saved = store::set_setting(e.store(), "inbox_order", order); !saved) return fail(saved.error());
  return list_accounts(e);
}

Result<Json> list_folders(Engine& e, AccountArg a) {
  auto mode = setting(e.store(), "conversations");
  if (!mode) return fail(mode.error());
  // Only the exact value "on" asks for counting by conversation; any other value passes false.
  auto folders = store::list_folders_counted(e.store(), a.account_id, *mode == "on");
  if (!folders) return fail(folders.error());
  return to_json(*folders);
}

Result<Json> mail_health(Engine& e) {
  // The keep limit is read first because the health query needs it. A failure in any of the three
  // reads fails the whole command, so no partial figures are answered.
  auto since = keep_since(e.store());
  if (!since) return fail(since.error());
  auto inboxes = store::mail_health(e.store(), e.options().max_body_bytes, *since);
  if (!inboxes) return fail(inboxes.error());
  auto bytes = e.store().database_size();
  if (!bytes) return fail(bytes.error());
  return Json{{"bytes", *bytes}, {"inboxes", std::move(*inboxes)}};
}

Result<Json> clear_saved_mail(Engine& e) {
  if (auto cleared = store::clear_saved_mail(e.store()); !cleared) return fail(cleared.error());
  return Json{{"cleared", true}};
}

Result<Json> mail_sign_in_cancel(Engine& e) {
  // Raised without asking whether a sign-in is running, so the answer is the same either way.
  e.sign_in_cancel().raise();
  return Json{{"cancelled", true}};
}

Result<Json> alert_test(Engine& e) {
  // Without an alert sender the sound setting is not read, and the command still answers sent.
  if (e.has_alert_sender()) {
    auto sound = setting(e.store(), "alert_sound");
    if (!sound) return fail(sound.error());
    e.alert_sender()(Alert{"Velmio", "", "Notifications are working.", std::nullopt, *sound == "on"});
  }
  return Json{{"sent", true}};
}

}  // namespace velmio::engine::cmd
