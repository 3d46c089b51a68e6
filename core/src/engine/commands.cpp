// The program's command table. Rows are sorted by name (the build checks it) so `Engine::call`
// finds a row by binary search; a row without a handler is a command not built yet.
#include "engine/commands.h"

#include <algorithm>
#include <array>

#include "accounts/commands.h"
#include "actions/commands.h"
#include "engine/own_commands.h"
#include "accounts/out_of_office_commands.h"
#include "drafts/commands.h"
#include "files/commands.h"
#include "later/commands.h"
#include "mailbox/commands.h"
#include "people/commands.h"
#include "openpgp/commands.h"
#include "priority/commands.h"
#include "mailsearch/commands.h"
#include "sending/commands.h"
#include "followups/commands.h"
#include "appsettings/commands.h"
#include "mailbox/shared_commands.h"
#include "accounts/signin_commands.h"
#include "mailsync/commands.h"
#include "tags/commands.h"
#include "mailbox/thread_commands.h"
#include "engine/row.h"

namespace velmio {

// The names the command schema gives the files commands' argument records.
inline std::string_view record_name(SaveAttachment*) { return "SaveAttachment"; }
inline std::string_view record_name(SavedFile*) { return "SavedFile"; }

namespace {

using namespace engine;

constexpr CommandRow kCommands[] = {
    {"account_delete"},
    {"account_delete_start"},
    cmd::built<&cmd::add_account>("add_account"),
    {"agent_activity"},
    {"agent_activity_clear"},
    {"ai_ask"},
    {"ai_ask_sources"},
    {"ai_brief"},
    {"ai_chat"},
    {"ai_choose_model"},
    {"ai_explain"},
    {"ai_plan_sign_in"},
    {"ai_plan_use"},
    {"ai_plans"},
    {"ai_polish"},
    {"ai_remove_key"},
    {"ai_set_key"},
    {"ai_short_replies"},
    {"ai_spend"},
    {"ai_status"},
    {"ai_summarize"},
    {"ai_translate"},
    {"ai_write_reply"},
    cmd::built<&cmd::alert_test>("alert_test"),
    cmd::built<&cmd::app_lock_set>("app_lock_set", kReadableWhileLocked),
    cmd::built<&cmd::app_lock_state>("app_lock_state", kReadableWhileLocked),
    cmd::built<&cmd::app_settings>("app_settings", kReadableWhileLocked),
    {"approve_device"},
    cmd::built<&cmd::attachment_preview>("attachment_preview"),
    {"auth_options"},
    {"auth_start"},
    cmd::built<&cmd::auth_status>("auth_status", kReadableWhileLocked),
    {"auth_verify"},
    {"auth_with_mail_sign_in"},
    cmd::built<&cmd::auto_reply_get>("auto_reply_get"),
    cmd::built<&cmd::auto_reply_set>("auto_reply_set"),
    {"avatar"},
    cmd::built<&cmd::brief>("brief"),
    cmd::built<&cmd::bulk_threads>("bulk_threads"),
    {"calendar_connect"},
    {"calendar_delete"},
    {"calendar_events"},
    {"calendar_list"},
    {"calendar_save"},
    {"calendar_sync"},
    cmd::built<&cmd::check_smtp>("check_smtp"),
    cmd::built<&cmd::clear_saved_mail>("clear_saved_mail"),
    cmd::built<&cmd::contacts>("contacts"),
    cmd::built<&cmd::create_folder>("create_folder"),
    cmd::built<&cmd::delete_folder>("delete_folder"),
    cmd::built<&cmd::delete_forever>("delete_forever"),
    cmd::built<&cmd::delete_my_template>("delete_my_template"),
    cmd::built<&cmd::draft_add_attachment>("draft_add_attachment"),
    cmd::built<&cmd::draft_discard>("draft_discard"),
    cmd::built<&cmd::draft_from_message>("draft_from_message"),
    cmd::built<&cmd::draft_get>("draft_get"),
    cmd::built<&cmd::draft_list>("draft_list"),
    cmd::built<&cmd::draft_new>("draft_new"),
    cmd::built<&cmd::draft_remind>("draft_remind"),
    cmd::built<&cmd::draft_remove_attachment>("draft_remove_attachment"),
    cmd::built<&cmd::draft_save>("draft_save"),
    cmd::built<&cmd::due_tick>("due_tick"),
    {"erase_device"},
    cmd::built<&cmd::fetch_body>("fetch_body"),
    cmd::built<&cmd::find_provider>("find_provider"),
    {"find_signin_code"},
    {"finish_setup"},
    cmd::built<&cmd::get_thread>("get_thread"),
    {"google_cancel"},
    {"google_sign_in"},
    cmd::built<&cmd::image_senders>("image_senders"),
    {"invite_cancelled"},
    {"invite_for_message"},
    {"invite_respond"},
    cmd::built<&cmd::later_counts>("later_counts"),
    {"link_status"},
    {"link_with_recovery"},
    cmd::built<&cmd::list_accounts>("list_accounts", kReadableWhileLocked),
    cmd::built<&cmd::list_all>("list_all"),
    {"list_devices"},
    cmd::built<&cmd::list_folders>("list_folders"),
    {"list_from"},
    cmd::built<&cmd::list_later>("list_later"),
    {"list_senders"},
    cmd::built<&cmd::list_threads>("list_threads"),
    cmd::built<&cmd::mail_health>("mail_health"),
    cmd::built<&cmd::mail_sign_in>("mail_sign_in"),
    cmd::built<&cmd::mail_sign_in_cancel>("mail_sign_in_cancel"),
    cmd::built<&cmd::mail_wait>("mail_wait"),
    cmd::built<&cmd::mail_wait_stop>("mail_wait_stop"),
    cmd::built<&cmd::mail_with>("mail_with"),
    {"mcp_connect"},
    {"mcp_disconnect"},
    {"mcp_send_decide"},
    {"mcp_send_next"},
    {"mcp_status"},
    cmd::built<&cmd::message_source>("message_source"),
    cmd::built<&cmd::move_thread>("move_thread"),
    cmd::built<&cmd::my_templates>("my_templates"),
    {"new_recovery_key"},
    {"newsletter_forget"},
    {"newsletters"},
    cmd::built<&cmd::note_images_held>("note_images_held"),
    cmd::built<&cmd::note_trackers>("note_trackers"),
    {"pending_devices"},
    cmd::built<&cmd::people_export_file>("people_export_file"),
    cmd::built<&cmd::people_export_vcard>("people_export_vcard"),
    cmd::built<&cmd::people_import_vcard>("people_import_vcard"),
    cmd::built<&cmd::people_list>("people_list"),
    cmd::built<&cmd::person_delete>("person_delete"),
    cmd::built<&cmd::person_get>("person_get"),
    // A repeated key in the typed entry would silently keep one of two values.
    cmd::built<&cmd::person_save>("person_save", kRefusesRepeatedKeys),
    cmd::built<&cmd::pgp_can_encrypt>("pgp_can_encrypt"),
    cmd::built<&cmd::pgp_generate>("pgp_generate"),
    cmd::built<&cmd::pgp_import_secret>("pgp_import_secret"),
    cmd::built<&cmd::pgp_key_accept_change>("pgp_key_accept_change"),
    cmd::built<&cmd::pgp_key_delete>("pgp_key_delete"),
    cmd::built<&cmd::pgp_key_import>("pgp_key_import"),
    cmd::built<&cmd::pgp_keys_list>("pgp_keys_list"),
    cmd::built<&cmd::pgp_remove>("pgp_remove"),
    cmd::built<&cmd::pgp_status>("pgp_status"),
    cmd::built<&cmd::privacy_stats>("privacy_stats"),
    {"reject_device"},
    cmd::built<&cmd::remove_account>("remove_account"),
    {"remove_device"},
    cmd::built<&cmd::reorder_accounts>("reorder_accounts"),
    {"rule_apply_now"},
    {"rule_delete"},
    {"rule_preview"},
    {"rule_save"},
    {"rule_try_ai"},
    {"rule_understand"},
    {"rules_list"},
    cmd::built<&cmd::save_attachment>("save_attachment"),
    cmd::built<&cmd::save_my_template>("save_my_template"),
    cmd::built<&cmd::save_original>("save_original"),
    cmd::built<&cmd::schedule_draft>("schedule_draft"),
    {"screener_decide"},
    {"screener_list"},
    cmd::built<&cmd::search_mail>("search_mail", kRefusesRepeatedKeys),
    cmd::built<&cmd::search_meaning>("search_meaning"),
    cmd::built<&cmd::search_servers>("search_servers", kRefusesRepeatedKeys),
    {"search_understand"},
    cmd::built<&cmd::send_draft>("send_draft"),
    cmd::built<&cmd::sender_priority>("sender_priority"),
    cmd::built<&cmd::sequence_delete>("sequence_delete"),
    cmd::built<&cmd::sequence_runs>("sequence_runs"),
    cmd::built<&cmd::sequence_save>("sequence_save"),
    cmd::built<&cmd::sequence_start>("sequence_start"),
    cmd::built<&cmd::sequence_stop>("sequence_stop"),
    cmd::built<&cmd::sequences_list>("sequences_list"),
    cmd::built<&cmd::set_sender_images>("set_sender_images"),
    cmd::built<&cmd::set_setting>("set_setting"),
    cmd::built<&cmd::set_thread_flagged>("set_thread_flagged"),
    cmd::built<&cmd::set_thread_seen>("set_thread_seen"),
    cmd::built<&cmd::sign_in_providers>("sign_in_providers"),
    {"sign_out"},
    {"sort_sender"},
    {"spam_clear"},
    {"spam_lists"},
    {"spam_mark"},
    {"spam_report"},
    {"spam_unlist"},
    {"start_fresh"},
    {"style_get"},
    {"style_make"},
    {"style_save"},
    {"subscription_add"},
    {"subscription_edit"},
    {"subscription_remove"},
    {"subscriptions"},
    cmd::built<&cmd::sync_account>("sync_account"),
    cmd::built<&cmd::tab_counts>("tab_counts"),
    cmd::built<&cmd::tag_delete>("tag_delete"),
    cmd::built<&cmd::tag_save>("tag_save"),
    cmd::built<&cmd::tagged_threads>("tagged_threads"),
    cmd::built<&cmd::tags_list>("tags_list"),
    {"team_assign"},
    {"team_cancel_invite"},
    {"team_comment"},
    {"team_create"},
    {"team_delete"},
    {"team_delete_comment"},
    {"team_delete_template"},
    {"team_invite"},
    {"team_invites"},
    {"team_join"},
    {"team_leave"},
    {"team_poll"},
    {"team_presence"},
    {"team_refresh"},
    {"team_remove_member"},
    {"team_save_template"},
    {"team_set_role"},
    {"team_set_status"},
    {"team_share_inbox"},
    {"team_status"},
    {"team_templates"},
    {"team_thread"},
    {"team_unshare_inbox"},
    {"teams_refresh"},
    {"teams_status"},
    cmd::built<&cmd::thread_follow_up>("thread_follow_up"),
    cmd::built<&cmd::thread_mute>("thread_mute"),
    cmd::built<&cmd::thread_pin>("thread_pin"),
    cmd::built<&cmd::thread_priority>("thread_priority"),
    cmd::built<&cmd::thread_shared>("thread_shared"),
    cmd::built<&cmd::thread_snooze>("thread_snooze"),
    cmd::built<&cmd::thread_summary>("thread_summary"),
    cmd::built<&cmd::thread_tag>("thread_tag"),
    cmd::built<&cmd::unschedule_draft>("unschedule_draft"),
    {"unsubscribe"},
    cmd::built<&cmd::update_account_prefs>("update_account_prefs"),
    cmd::built<&cmd::update_account_settings>("update_account_settings"),
    cmd::built<&cmd::update_connection>("update_connection"),
    cmd::built<&cmd::use_saved_file>("use_saved_file"),
    {"vault_sync"},
};

constexpr bool sorted_and_unique(std::span<const CommandRow> rows) {
  for (std::size_t i = 1; i < rows.size(); ++i) {
    if (!(rows[i - 1].name < rows[i].name)) return false;
  }
  return true;
}
static_assert(sorted_and_unique(kCommands), "command rows must be sorted by name, each name once");

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const CommandRow& row, std::string_view key) { return row.name < key; });
  return it != table.end() && it->name == name ? &*it : nullptr;
}

}  // namespace velmio
