// The program's command table. Rows are sorted by name (the build checks it) so `Engine::call`
// finds a row by binary search; a row without a handler is a command not built yet.
#include "engine/commands.h"

#include <algorithm>
#include <array>

#include "accounts/commands.h"
#include "actions/commands.h"
#include "airules/commands.h"
#include "aisettings/commands.h"
#include "appsettings/commands.h"
#include "ask/commands.h"
#include "assist/brief.h"
#include "calendars/commands.h"
#include "drafts/commands.h"
#include "engine/own_commands.h"
#include "engine/row.h"
#include "files/commands.h"
#include "followups/commands.h"
#include "identity/commands.h"
#include "identity/devices.h"
#include "images/commands.h"
#include "joining/commands.h"
#include "later/commands.h"
#include "mailbox/commands.h"
#include "mailsearch/commands.h"
#include "mailsync/commands.h"
#include "mcp/commands.h"
#include "newsletters/commands.h"
#include "openpgp/commands.h"
#include "payments/commands.h"
#include "people/commands.h"
#include "priority/commands.h"
#include "rules/commands.h"
#include "sending/commands.h"
#include "spam/commands.h"
#include "style/commands.h"
#include "tags/commands.h"
#include "team/commands.h"
#include "vault/commands.h"
#include "writing/commands.h"

namespace velmio {

namespace {

using engine::cmd::built;

// The quoted name is what callers send and what the order rests on; the handler's own name plays
// no part, so google_cancel and mail_sign_in_cancel can share one handler. Order is by byte: '_'
// comes before the lowercase letters, which puts ai_plan_use before ai_plans and
// team_unshare_inbox before teams_refresh, and a name comes before longer names that begin with
// it, as mail_wait before mail_wait_stop. A row takes its needs as the second argument: a command
// the lock screen depends on has to carry kReadableWhileLocked, or Engine::call refuses it while
// locked.
constexpr CommandRow kCommands[] = {
    built<&joining::cmd::account_delete>("account_delete"),
    built<&joining::cmd::account_delete_start>("account_delete_start"),
    built<&accounts::cmd::add_account>("add_account"),
    built<&mcp::cmd::agent_activity>("agent_activity"),
    built<&mcp::cmd::agent_activity_clear>("agent_activity_clear"),
    built<&ask::cmd::ai_ask>("ai_ask"),
    built<&ask::cmd::ai_ask_sources>("ai_ask_sources", kRefusesRepeatedKeys),
    built<&assist::cmd::ai_brief>("ai_brief"),
    built<&ask::cmd::ai_chat>("ai_chat", kRefusesRepeatedKeys),
    built<&aisettings::cmd::ai_choose_model>("ai_choose_model"),
    built<&writing::cmd::ai_explain>("ai_explain"),
    built<&aisettings::cmd::ai_plan_sign_in>("ai_plan_sign_in"),
    built<&aisettings::cmd::ai_plan_use>("ai_plan_use"),
    built<&aisettings::cmd::ai_plans>("ai_plans"),
    built<&writing::cmd::ai_polish>("ai_polish"),
    built<&aisettings::cmd::ai_remove_key>("ai_remove_key"),
    built<&aisettings::cmd::ai_set_key>("ai_set_key"),
    built<&writing::cmd::ai_short_replies>("ai_short_replies"),
    built<&aisettings::cmd::ai_spend>("ai_spend"),
    built<&aisettings::cmd::ai_status>("ai_status"),
    built<&writing::cmd::ai_summarize>("ai_summarize"),
    built<&writing::cmd::ai_translate>("ai_translate"),
    built<&writing::cmd::ai_write_reply>("ai_write_reply"),
    built<&appsettings::cmd::alert_test>("alert_test"),
    built<&engine::cmd::app_lock_set>("app_lock_set", kReadableWhileLocked),
    built<&engine::cmd::app_lock_state>("app_lock_state", kReadableWhileLocked),
    built<&appsettings::cmd::app_settings>("app_settings", kReadableWhileLocked),
    built<&joining::cmd::approve_device>("approve_device"),
    built<&files::cmd::attachment_preview>("attachment_preview"),
    built<&joining::cmd::auth_options>("auth_options"),
    built<&joining::cmd::auth_start>("auth_start"),
    built<&identity::cmd::auth_status>("auth_status", kReadableWhileLocked),
    built<&joining::cmd::auth_verify>("auth_verify"),
    built<&joining::cmd::auth_with_mail_sign_in>("auth_with_mail_sign_in"),
    built<&accounts::cmd::auto_reply_get>("auto_reply_get"),
    built<&accounts::cmd::auto_reply_set>("auto_reply_set"),
    built<&images::cmd::avatar>("avatar"),
    built<&priority::cmd::brief>("brief"),
    built<&actions::cmd::bulk_threads>("bulk_threads"),
    built<&calendars::cmd::calendar_connect>("calendar_connect"),
    built<&calendars::cmd::calendar_delete>("calendar_delete"),
    built<&calendars::cmd::calendar_events>("calendar_events"),
    built<&calendars::cmd::calendar_list>("calendar_list"),
    built<&calendars::cmd::calendar_save>("calendar_save"),
    built<&calendars::cmd::calendar_sync>("calendar_sync"),
    built<&sending::cmd::check_smtp>("check_smtp"),
    built<&accounts::cmd::clear_saved_mail>("clear_saved_mail"),
    built<&mailbox::cmd::contacts>("contacts"),
    built<&mailbox::cmd::create_folder>("create_folder"),
    built<&actions::cmd::delete_folder>("delete_folder"),
    built<&actions::cmd::delete_forever>("delete_forever"),
    built<&appsettings::cmd::delete_my_template>("delete_my_template"),
    built<&drafts::cmd::draft_add_attachment>("draft_add_attachment"),
    built<&drafts::cmd::draft_discard>("draft_discard"),
    built<&drafts::cmd::draft_from_message>("draft_from_message"),
    built<&drafts::cmd::draft_get>("draft_get"),
    built<&drafts::cmd::draft_list>("draft_list"),
    built<&drafts::cmd::draft_new>("draft_new"),
    built<&later::cmd::draft_remind>("draft_remind"),
    built<&drafts::cmd::draft_remove_attachment>("draft_remove_attachment"),
    built<&drafts::cmd::draft_save>("draft_save"),
    built<&engine::cmd::due_tick>("due_tick"),
    built<&joining::cmd::erase_device>("erase_device"),
    built<&mailbox::cmd::fetch_body>("fetch_body"),
    built<&accounts::cmd::find_provider>("find_provider"),
    built<&joining::cmd::find_signin_code>("find_signin_code"),
    built<&joining::cmd::finish_setup>("finish_setup"),
    built<&mailbox::cmd::get_thread>("get_thread"),
    built<&accounts::cmd::mail_sign_in_cancel>("google_cancel"),
    built<&joining::cmd::google_sign_in>("google_sign_in"),
    built<&appsettings::cmd::image_senders>("image_senders"),
    built<&calendars::cmd::invite_cancelled>("invite_cancelled"),
    built<&calendars::cmd::invite_for_message>("invite_for_message"),
    built<&calendars::cmd::invite_respond>("invite_respond"),
    built<&later::cmd::later_counts>("later_counts"),
    built<&joining::cmd::link_status>("link_status"),
    built<&joining::cmd::link_with_recovery>("link_with_recovery"),
    built<&accounts::cmd::list_accounts>("list_accounts", kReadableWhileLocked),
    built<&mailbox::cmd::list_all>("list_all"),
    built<&identity::cmd::list_devices>("list_devices"),
    built<&accounts::cmd::list_folders>("list_folders"),
    built<&spam::cmd::list_from>("list_from"),
    built<&later::cmd::list_later>("list_later"),
    built<&spam::cmd::list_senders>("list_senders"),
    built<&mailbox::cmd::list_threads>("list_threads"),
    built<&accounts::cmd::mail_health>("mail_health"),
    built<&accounts::cmd::mail_sign_in>("mail_sign_in"),
    built<&accounts::cmd::mail_sign_in_cancel>("mail_sign_in_cancel"),
    built<&mailsync::cmd::mail_wait>("mail_wait"),
    built<&mailsync::cmd::mail_wait_stop>("mail_wait_stop"),
    built<&mailbox::cmd::mail_with>("mail_with"),
    built<&mcp::cmd::mcp_connect>("mcp_connect"),
    built<&mcp::cmd::mcp_disconnect>("mcp_disconnect"),
    built<&mcp::cmd::mcp_send_decide>("mcp_send_decide"),
    built<&mcp::cmd::mcp_send_next>("mcp_send_next"),
    built<&mcp::cmd::mcp_status>("mcp_status"),
    built<&files::cmd::message_source>("message_source"),
    built<&actions::cmd::move_thread>("move_thread"),
    built<&appsettings::cmd::my_templates>("my_templates"),
    built<&joining::cmd::new_recovery_key>("new_recovery_key"),
    built<&newsletters::cmd::newsletter_forget>("newsletter_forget"),
    built<&newsletters::cmd::newsletters>("newsletters"),
    built<&appsettings::cmd::note_images_held>("note_images_held"),
    built<&appsettings::cmd::note_trackers>("note_trackers"),
    built<&joining::cmd::pending_devices>("pending_devices"),
    built<&people::cmd::people_export_file>("people_export_file"),
    built<&people::cmd::people_export_vcard>("people_export_vcard"),
    built<&people::cmd::people_import_vcard>("people_import_vcard"),
    built<&people::cmd::people_list>("people_list"),
    built<&people::cmd::person_delete>("person_delete"),
    built<&people::cmd::person_get>("person_get"),
    // A repeated key in the typed entry would silently keep one of two values.
    built<&people::cmd::person_save>("person_save", kRefusesRepeatedKeys),
    built<&openpgp::cmd::pgp_can_encrypt>("pgp_can_encrypt"),
    built<&openpgp::cmd::pgp_generate>("pgp_generate"),
    built<&openpgp::cmd::pgp_import_secret>("pgp_import_secret"),
    built<&openpgp::cmd::pgp_key_accept_change>("pgp_key_accept_change"),
    built<&openpgp::cmd::pgp_key_delete>("pgp_key_delete"),
    built<&openpgp::cmd::pgp_key_import>("pgp_key_import"),
    built<&openpgp::cmd::pgp_keys_list>("pgp_keys_list"),
    built<&openpgp::cmd::pgp_remove>("pgp_remove"),
    built<&openpgp::cmd::pgp_status>("pgp_status"),
    built<&appsettings::cmd::privacy_stats>("privacy_stats"),
    built<&identity::cmd::reject_device>("reject_device"),
    built<&accounts::cmd::remove_account>("remove_account"),
    built<&identity::cmd::remove_device>("remove_device"),
    built<&accounts::cmd::reorder_accounts>("reorder_accounts"),
    built<&airules::cmd::rule_apply_now>("rule_apply_now"),
    built<&rules::cmd::rule_delete>("rule_delete"),
    built<&airules::cmd::rule_preview>("rule_preview"),
    built<&rules::cmd::rule_save>("rule_save"),
    built<&airules::cmd::rule_try_ai>("rule_try_ai"),
    built<&airules::cmd::rule_understand>("rule_understand"),
    built<&rules::cmd::rules_list>("rules_list"),
    built<&files::cmd::save_attachment>("save_attachment"),
    built<&appsettings::cmd::save_my_template>("save_my_template"),
    built<&files::cmd::save_original>("save_original"),
    built<&later::cmd::schedule_draft>("schedule_draft"),
    built<&spam::cmd::screener_decide>("screener_decide"),
    built<&spam::cmd::screener_list>("screener_list"),
    built<&mailsearch::cmd::search_mail>("search_mail", kRefusesRepeatedKeys),
    built<&mailsearch::cmd::search_meaning>("search_meaning"),
    built<&mailsearch::cmd::search_servers>("search_servers", kRefusesRepeatedKeys),
    built<&ask::cmd::search_understand>("search_understand"),
    built<&sending::cmd::send_draft>("send_draft"),
    built<&priority::cmd::sender_priority>("sender_priority"),
    built<&followups::cmd::sequence_delete>("sequence_delete"),
    built<&followups::cmd::sequence_runs>("sequence_runs"),
    built<&followups::cmd::sequence_save>("sequence_save"),
    built<&followups::cmd::sequence_start>("sequence_start"),
    built<&followups::cmd::sequence_stop>("sequence_stop"),
    built<&followups::cmd::sequences_list>("sequences_list"),
    built<&appsettings::cmd::set_sender_images>("set_sender_images"),
    built<&appsettings::cmd::set_setting>("set_setting"),
    built<&actions::cmd::set_thread_flagged>("set_thread_flagged"),
    built<&actions::cmd::set_thread_seen>("set_thread_seen"),
    built<&accounts::cmd::sign_in_providers>("sign_in_providers"),
    built<&joining::cmd::sign_out>("sign_out"),
    built<&spam::cmd::sort_sender>("sort_sender"),
    built<&spam::cmd::spam_clear>("spam_clear"),
    built<&spam::cmd::spam_lists>("spam_lists"),
    built<&spam::cmd::spam_mark>("spam_mark"),
    built<&spam::cmd::spam_report>("spam_report"),
    built<&spam::cmd::spam_unlist>("spam_unlist"),
    built<&joining::cmd::start_fresh>("start_fresh"),
    built<&style::cmd::style_get>("style_get"),
    built<&style::cmd::style_make>("style_make"),
    built<&style::cmd::style_save>("style_save"),
    built<&payments::cmd::subscription_add>("subscription_add"),
    built<&payments::cmd::subscription_edit>("subscription_edit"),
    built<&payments::cmd::subscription_remove>("subscription_remove"),
    built<&payments::cmd::subscriptions>("subscriptions"),
    built<&mailsync::cmd::sync_account>("sync_account"),
    built<&mailbox::cmd::tab_counts>("tab_counts"),
    built<&tags::cmd::tag_delete>("tag_delete"),
    built<&tags::cmd::tag_save>("tag_save"),
    built<&tags::cmd::tagged_threads>("tagged_threads"),
    built<&tags::cmd::tags_list>("tags_list"),
    built<&team::cmd::team_assign>("team_assign"),
    built<&team::cmd::team_cancel_invite>("team_cancel_invite"),
    built<&team::cmd::team_comment>("team_comment"),
    built<&team::cmd::team_create>("team_create"),
    built<&team::cmd::team_delete>("team_delete"),
    built<&team::cmd::team_delete_comment>("team_delete_comment"),
    built<&team::cmd::team_delete_template>("team_delete_template"),
    built<&team::cmd::team_invite>("team_invite"),
    built<&team::cmd::team_invites>("team_invites"),
    built<&team::cmd::team_join>("team_join"),
    built<&team::cmd::team_leave>("team_leave"),
    built<&team::cmd::team_poll>("team_poll"),
    built<&team::cmd::team_presence>("team_presence"),
    built<&team::cmd::team_refresh>("team_refresh"),
    built<&team::cmd::team_remove_member>("team_remove_member"),
    built<&team::cmd::team_save_template>("team_save_template"),
    built<&team::cmd::team_set_role>("team_set_role"),
    built<&team::cmd::team_set_status>("team_set_status"),
    built<&team::cmd::team_share_inbox>("team_share_inbox"),
    built<&team::cmd::team_status>("team_status"),
    built<&team::cmd::team_templates>("team_templates"),
    built<&team::cmd::team_thread>("team_thread"),
    built<&team::cmd::team_unshare_inbox>("team_unshare_inbox"),
    built<&team::cmd::teams_refresh>("teams_refresh"),
    built<&team::cmd::teams_status>("teams_status"),
    built<&later::cmd::thread_follow_up>("thread_follow_up"),
    built<&later::cmd::thread_mute>("thread_mute"),
    built<&later::cmd::thread_pin>("thread_pin"),
    built<&priority::cmd::thread_priority>("thread_priority"),
    built<&mailbox::cmd::thread_shared>("thread_shared"),
    built<&later::cmd::thread_snooze>("thread_snooze"),
    built<&mailbox::cmd::thread_summary>("thread_summary"),
    built<&tags::cmd::thread_tag>("thread_tag"),
    built<&later::cmd::unschedule_draft>("unschedule_draft"),
    built<&newsletters::cmd::unsubscribe>("unsubscribe"),
    built<&accounts::cmd::update_account_prefs>("update_account_prefs"),
    built<&accounts::cmd::update_account_settings>("update_account_settings"),
    built<&accounts::cmd::update_connection>("update_connection"),
    built<&files::cmd::use_saved_file>("use_saved_file"),
    built<&vault::cmd::vault_sync>("vault_sync"),
};

// Compares neighbours only, which is enough: if each name is smaller than the next, the order
// holds across the whole table and no name can occur twice. It is constexpr so that the
// static_assert below can run it during the build, at no cost when the program starts.
constexpr bool sorted_and_unique(std::span<const CommandRow> rows) {
  // Starting at 1 keeps rows[i - 1] in range. An empty table or one with a single row never enters
  // the loop and counts as sorted.
  for (std::size_t i = 1; i < rows.size(); ++i) {
    // Negating "less than" rejects two cases at once: a pair in the wrong order, such as tag_save
    // before tag_delete, and a pair of equal names, where neither is less than the other. Testing
    // for "greater than" would let the duplicate through.
    if (!(rows[i - 1].name < rows[i].name)) return false;
  }
  return true;
}
// A misplaced row would not fail loudly at run time: the binary search could step past it, and
// Engine::call would answer "Unknown command" for a command that exists. Stopping the build avoids
// that. The check covers kCommands alone, so a table handed to the engine through Seams must be
// put in order by whoever builds it.
static_assert(sorted_and_unique(kCommands), "command rows must be sorted by name, each name once");

}  // namespace

// The rows are private to this source file and this view is how others reach them. They have
// static storage, so the span and pointers to its rows stay valid for the whole run, and the
// engine can keep the span without copying the table.
std::span<const CommandRow> command_table() { return kCommands; }

// The table is a parameter so that the engine can search a table given through Seams in the same
// way as the program's own. It must already be sorted by name, since nothing here checks that. The
// result points into the caller's table and is valid as long as that table is. A row with a null
// handler is still returned, so callers test both the pointer and the handler, as Engine::call
// does.
const CommandRow* find_command(std::span<const CommandRow> table, std::string_view name) {
  // Finds the first row whose name is not less than the wanted one, halving the range each time,
  // so 200 rows take about eight comparisons. The lambda's parameters differ in type and their
  // order matters: lower_bound passes the row first and the key second. For "mail" the search
  // stops at mail_health, the first name after list_threads; for a name beyond the last row it
  // stops at the end.
  auto it = std::lower_bound(table.begin(), table.end(), name,
                             [](const CommandRow& row, std::string_view key) { return row.name < key; });
  // The end test comes first because the end position must not be dereferenced. The equality test
  // is needed since lower_bound returns a place and not a match: "mail" lands on mail_health, the
  // names differ, and the answer is nullptr. Taking the address of the element turns the iterator
  // into a plain pointer to the row in the table.
  return it != table.end() && it->name == name ? &*it : nullptr;
}

}  // namespace velmio
