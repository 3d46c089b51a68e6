// The command handlers the table names, one block per cmd_<feature>.cpp, and the adapter that
// turns a handler taking a typed argument record into a table row's handler.
//
// A handler reads nothing but its record: it calls one piece of the engine or a module and turns
// the answer into JSON.
#pragma once

#include <type_traits>
#include <utility>

#include "engine/args.h"
#include "engine/commands.h"
#include "engine/engine.h"

namespace velmio::engine::cmd {

namespace detail {
template <class F>
struct RecordOf;
template <class A>
struct RecordOf<Result<Json> (*)(Engine&, A)> {
  using type = std::remove_cvref_t<A>;
};
}  // namespace detail

// The row handler of `F`: a handler of only the engine ignores its arguments, whatever they are;
// one with a record reads it first, and a misfit answers "Bad request." without reaching `F`.
template <auto F>
Result<Json> row(Engine& engine, Json&& args) {
  if constexpr (std::is_invocable_v<decltype(F), Engine&>) {
    (void)args;
    return F(engine);
  } else {
    using Record = typename detail::RecordOf<decltype(F)>::type;
    auto record = from_json<Record>(args);
    if (!record) return fail(record.error());
    return F(engine, std::move(*record));
  }
}

// ---- the app lock (cmd_app.cpp) ----
Result<Json> app_lock_state(Engine& e);
Result<Json> app_lock_set(Engine& e, LockArg a);
Result<Json> auth_status(Engine& e);

// ---- accounts, folders and the app's own state (cmd_accounts.cpp) ----
Result<Json> list_accounts(Engine& e);
Result<Json> reorder_accounts(Engine& e, InboxOrder a);
Result<Json> list_folders(Engine& e, AccountArg a);
Result<Json> mail_health(Engine& e);
Result<Json> clear_saved_mail(Engine& e);
Result<Json> mail_sign_in_cancel(Engine& e);
Result<Json> alert_test(Engine& e);

// ---- adding and removing accounts, folders, message bodies (cmd_mailbox.cpp) ----
Result<Json> add_account(Engine& e, AddAccount a);
Result<Json> remove_account(Engine& e, AccountArg a);
Result<Json> create_folder(Engine& e, NewFolderArg a);
Result<Json> fetch_body(Engine& e, MessageArg a);

// ---- message sources, attachments and saved files (cmd_files.cpp) ----
Result<Json> message_source(Engine& e, MessageArg a);
Result<Json> save_original(Engine& e, MessageArg a);
Result<Json> attachment_preview(Engine& e, SaveAttachment a);
Result<Json> save_attachment(Engine& e, SaveAttachment a);
Result<Json> use_saved_file(Engine& e, SavedFile a);

// ---- app settings and remote-image senders (cmd_settings.cpp) ----
Result<Json> app_settings(Engine& e);
Result<Json> set_setting(Engine& e, SettingArg a);
Result<Json> set_sender_images(Engine& e, SenderImages a);
Result<Json> image_senders(Engine& e);
Result<Json> note_images_held(Engine& e, MessageArg a);
Result<Json> note_trackers(Engine& e, TrackersArg a);
Result<Json> privacy_stats(Engine& e);

// ---- mail sign-in (cmd_signin.cpp) ----
Result<Json> find_provider(Engine& e, FindProviderArg a);
Result<Json> mail_sign_in(Engine& e, MailSignInArg a);
Result<Json> sign_in_providers(Engine& e);

// ---- account sync and the IDLE watch (cmd_sync.cpp) ----
Result<Json> sync_account(Engine& e, SyncArg a);
Result<Json> mail_wait(Engine& e, AccountArg a);
Result<Json> mail_wait_stop(Engine& e, AccountArg a);

// ---- thread lists, conversations, address suggestions (cmd_threads.cpp) ----
Result<Json> list_threads(Engine& e, ListThreads a);
Result<Json> list_all(Engine& e, ListAll a);
Result<Json> tab_counts(Engine& e, TabCountsArg a);
Result<Json> get_thread(Engine& e, GetThread a);
Result<Json> thread_summary(Engine& e, GetThread a);
Result<Json> contacts(Engine& e, ContactsArg a);

// ---- mail actions (cmd_actions.cpp) ----
Result<Json> set_thread_seen(Engine& e, ThreadSeen a);
Result<Json> set_thread_flagged(Engine& e, ThreadFlagged a);
Result<Json> bulk_threads(Engine& e, BulkArg a);
Result<Json> move_thread(Engine& e, MoveThread a);
Result<Json> delete_forever(Engine& e, DeleteForever a);
Result<Json> delete_folder(Engine& e, DeleteFolderArg a);

// ---- drafts (cmd_drafts.cpp) ----
Result<Json> draft_get(Engine& e, DraftArg a);
Result<Json> draft_list(Engine& e);

}  // namespace velmio::engine::cmd
