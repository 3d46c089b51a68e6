// Argument records of the commands: one plain record per command that takes arguments, read from
// the command's JSON arguments by `from_json` under the record reading rules (model_read.h).
//
// Records check only JSON kinds and ranges; emptiness, formats and allowed words are the
// handlers' checks. Every misfit is CoreError::Invalid "Bad request." and the reader's own account
// of it goes nowhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "model/read.h"
#include "base/secret_text.h"
#include "engine/pipeline.h"

namespace velmio {

namespace rd {
// Overload that lets a SecretText be a record field, as the passwords of AddAccount and
// ConnectionArg are. It sits in rd, the namespace of In, and stands before from_json so it is
// declared when a record holding a secret is read.
bool read_value(In in, SecretText& out);
}  // namespace rd

// Reads a command's argument record; CoreError::Invalid "Bad request." on any misfit.
template <class R>
Result<R> from_json(const Json& args) {
  // R is named explicitly because nothing in the arguments reveals it; the record type in turn
  // selects the field table among the record_fields overloads below.
  auto record = rd::from_value<R>(args);
  if (!record) return fail(CoreError::bad_request());
  // *record is an lvalue, so without the move the whole record, strings and secret included, would
  // be copied into the Result.
  return std::move(*record);
}

// ---- account, connection, sync, folder and settings commands ----

struct AccountArg {
  std::int64_t account_id = 0;
};

struct AddAccount {
  std::string email;
  std::string display_name;
  std::string imap_host;
  // The 16-bit type sets the range: 993 fits, 70000 does not and is a misfit. 0 fits too, so the
  // record alone does not rule it out.
  std::uint16_t imap_port = 0;
  Security security;
  std::string username;
  SecretText password;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  SmtpSecurity smtp_security;
};

// Holds the IMAP half and the login of an account, while UpdateSettings holds the names, the
// signature and the SMTP half. The email address is in neither, so no record but AddAccount
// carries it together with server settings.
struct ConnectionArg {
  std::int64_t account_id = 0;
  std::string imap_host;
  std::uint16_t imap_port = 0;
  Security security;
  std::string username;
  // Being optional keeps "not given" apart from an empty password, which a plain SecretText could
  // not do.
  std::optional<SecretText> password;  // absent: no new password given
};

struct DeleteFolderArg {
  std::int64_t account_id = 0;
  std::int64_t folder_id = 0;
};

struct FindProviderArg {
  std::string email;
};

struct InboxOrder {
  // The position in the vector is the order itself: reorder_accounts stores the ids just as they
  // come, repeated ones included.
  std::vector<std::int64_t> account_ids;
};

struct LockArg {
  // app_lock_set accepts only true and answers false with an error, so the initial value is the
  // one that changes nothing.
  bool locked = false;
};

struct MailSignInArg {
  std::string email;
  std::string provider;
};

struct NewFolderArg {
  std::int64_t account_id = 0;
  std::string name;
};

struct PrefsArg {
  std::int64_t account_id = 0;
  AccountPrefs prefs;
};

struct SettingArg {
  std::string key;
  std::string value;
};

struct SyncArg {
  std::int64_t account_id = 0;
  bool inbox_only = false;
  bool quiet_now = false;
};

struct UpdateSettings {
  std::int64_t account_id = 0;
  std::string display_name;
  std::string signature;
  std::string smtp_host;
  std::uint16_t smtp_port = 0;
  SmtpSecurity smtp_security;
};

// ---- thread, message and mail-action commands ----

struct ListThreads {
  bool unread_only = false;
  // Optional, so that a request without a tab differs from one whose tab is the empty string.
  std::optional<std::string> tab;
  std::int64_t folder_id = 0;
  // 100 and 0 are what a fresh record holds before reading. Both fields are signed 64-bit, so a
  // negative number fits the type and is not a range misfit.
  std::int64_t limit = 100;
  std::int64_t offset = 0;
};

struct ListAll {
  bool unread_only = false;
  std::optional<std::string> tab;
  // Takes the place of folder_id in ListThreads; the other four fields are the same in both
  // records, so a change to paging or filtering usually concerns both.
  std::string role;
  std::int64_t limit = 100;
  std::int64_t offset = 0;
};

struct TabCountsArg {
  // No folder is expressed by absence, not by id 0, which would be a value like any other here.
  std::optional<std::int64_t> folder_id;
  bool unread = false;
};

struct MessageArg {
  std::int64_t message_id = 0;
};

struct SaveAttachment {
  std::int64_t message_id = 0;
  // Unsigned, so -1 is a misfit at reading; whether the message has such a part is found out only
  // when the files module is given the number.
  std::uint32_t part = 0;
};

// The path is not taken at its word: use_saved_file first looks it up among the files this app
// saved. With open true the kind of file is checked as well.
struct SavedFile {
  std::string path;
  bool open = false;
};

struct GetThread {
  std::int64_t account_id = 0;
  std::string thread_id;
  // Optional here only; MoveThread and DeleteForever hold a plain id because their handlers pass a
  // folder on every call.
  std::optional<std::int64_t> folder_id;
};

struct MoveThread {
  std::int64_t account_id = 0;
  std::string thread_id;
  std::int64_t folder_id = 0;
  std::string to;
};

// One record serves two paths in cmd::bulk_threads. With step present, the threads, action and
// step go to bulk_seen_step and a given to is ignored; without it, the threads, action and to go
// to engine::bulk_threads.
struct BulkArg {
  std::vector<BulkThread> threads;
  std::string action;
  std::optional<std::string> to;
  std::optional<std::string> step;
};

struct ThreadSeen {
  std::int64_t account_id = 0;
  std::string thread_id;
  bool seen = false;
};

struct ThreadFlagged {
  std::int64_t account_id = 0;
  std::string thread_id;
  bool flagged = false;
};

struct DeleteForever {
  std::int64_t account_id = 0;
  std::string thread_id;
  std::int64_t folder_id = 0;
};

struct ContactsArg {
  std::int64_t account_id = 0;
  std::string query;
};

// ---- draft, sending, template, OpenPGP and writing-style commands ----

struct DraftArg {
  std::int64_t id = 0;
};

// ---- rule, spam, sender, image and out-of-office commands ----

struct SenderImages {
  std::string address;
  bool allowed = false;
};

struct TrackersArg {
  std::int64_t message_id = 0;
  std::vector<std::string> companies;
};

// In these overloads the pointer is only a tag that picks the table by record type. The array
// length is part of the return type, so a new field means a new count here and in the definition:
// AddAccount has ten members and a table of 10.
const std::array<rd::Field<AccountArg>, 1>& record_fields(AccountArg*);
const std::array<rd::Field<AddAccount>, 10>& record_fields(AddAccount*);
const std::array<rd::Field<ConnectionArg>, 6>& record_fields(ConnectionArg*);
const std::array<rd::Field<DeleteFolderArg>, 2>& record_fields(DeleteFolderArg*);
const std::array<rd::Field<FindProviderArg>, 1>& record_fields(FindProviderArg*);
const std::array<rd::Field<InboxOrder>, 1>& record_fields(InboxOrder*);
const std::array<rd::Field<LockArg>, 1>& record_fields(LockArg*);
const std::array<rd::Field<MailSignInArg>, 2>& record_fields(MailSignInArg*);
const std::array<rd::Field<NewFolderArg>, 2>& record_fields(NewFolderArg*);
const std::array<rd::Field<PrefsArg>, 2>& record_fields(PrefsArg*);
const std::array<rd::Field<SettingArg>, 2>& record_fields(SettingArg*);
const std::array<rd::Field<SyncArg>, 3>& record_fields(SyncArg*);
const std::array<rd::Field<UpdateSettings>, 6>& record_fields(UpdateSettings*);
const std::array<rd::Field<SenderImages>, 2>& record_fields(SenderImages*);
const std::array<rd::Field<TrackersArg>, 2>& record_fields(TrackersArg*);
const std::array<rd::Field<ListThreads>, 5>& record_fields(ListThreads*);
const std::array<rd::Field<ListAll>, 5>& record_fields(ListAll*);
const std::array<rd::Field<TabCountsArg>, 2>& record_fields(TabCountsArg*);
const std::array<rd::Field<GetThread>, 3>& record_fields(GetThread*);
const std::array<rd::Field<MessageArg>, 1>& record_fields(MessageArg*);
const std::array<rd::Field<SaveAttachment>, 2>& record_fields(SaveAttachment*);
const std::array<rd::Field<SavedFile>, 2>& record_fields(SavedFile*);
const std::array<rd::Field<ContactsArg>, 2>& record_fields(ContactsArg*);
// BulkThread is no command's record but the element type of BulkArg::threads, and needs its own
// table so that each element can be read as a record.
const std::array<rd::Field<BulkThread>, 3>& record_fields(BulkThread*);
const std::array<rd::Field<MoveThread>, 4>& record_fields(MoveThread*);
const std::array<rd::Field<BulkArg>, 4>& record_fields(BulkArg*);
const std::array<rd::Field<ThreadSeen>, 3>& record_fields(ThreadSeen*);
const std::array<rd::Field<ThreadFlagged>, 3>& record_fields(ThreadFlagged*);
const std::array<rd::Field<DeleteForever>, 3>& record_fields(DeleteForever*);
const std::array<rd::Field<DraftArg>, 1>& record_fields(DraftArg*);

}  // namespace velmio
