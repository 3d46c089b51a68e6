// Field tables of the argument records: keys, kinds (from the member types) and presence.
#include "engine/args.h"

namespace velmio {

namespace rd {
bool read_value(In in, SecretText& out) {
  if (!in->is_string()) return false;
  out = SecretText(in->get<std::string>());
  return true;
}
}  // namespace rd

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<AccountArg>, 1>& record_fields(AccountArg*) {
  static const std::array f{field<&AccountArg::account_id>("account_id", P::Required)};
  return f;
}

const std::array<rd::Field<AddAccount>, 10>& record_fields(AddAccount*) {
  static const std::array f{
      field<&AddAccount::email>("email", P::Required),
      field<&AddAccount::display_name>("display_name", P::Defaulted),
      field<&AddAccount::imap_host>("imap_host", P::Required),
      field<&AddAccount::imap_port>("imap_port", P::Required),
      field<&AddAccount::security>("security", P::Defaulted),
      field<&AddAccount::username>("username", P::Defaulted),
      field<&AddAccount::password>("password", P::Required),
      field<&AddAccount::smtp_host>("smtp_host", P::Defaulted),
      field<&AddAccount::smtp_port>("smtp_port", P::Defaulted),
      field<&AddAccount::smtp_security>("smtp_security", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<ConnectionArg>, 6>& record_fields(ConnectionArg*) {
  static const std::array f{
      field<&ConnectionArg::account_id>("account_id", P::Required),
      field<&ConnectionArg::imap_host>("imap_host", P::Required),
      field<&ConnectionArg::imap_port>("imap_port", P::Required),
      field<&ConnectionArg::security>("security", P::Defaulted),
      field<&ConnectionArg::username>("username", P::Defaulted),
      field<&ConnectionArg::password>("password", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<DeleteFolderArg>, 2>& record_fields(DeleteFolderArg*) {
  static const std::array f{
      field<&DeleteFolderArg::account_id>("account_id", P::Required),
      field<&DeleteFolderArg::folder_id>("folder_id", P::Required),
  };
  return f;
}

const std::array<rd::Field<FindProviderArg>, 1>& record_fields(FindProviderArg*) {
  static const std::array f{field<&FindProviderArg::email>("email", P::Required)};
  return f;
}

const std::array<rd::Field<InboxOrder>, 1>& record_fields(InboxOrder*) {
  static const std::array f{field<&InboxOrder::account_ids>("account_ids", P::Required)};
  return f;
}

const std::array<rd::Field<LockArg>, 1>& record_fields(LockArg*) {
  static const std::array f{field<&LockArg::locked>("locked", P::Required)};
  return f;
}

const std::array<rd::Field<MailSignInArg>, 2>& record_fields(MailSignInArg*) {
  static const std::array f{
      field<&MailSignInArg::email>("email", P::Required),
      field<&MailSignInArg::provider>("provider", P::Required),
  };
  return f;
}

const std::array<rd::Field<MessageArg>, 1>& record_fields(MessageArg*) {
  static const std::array f{field<&MessageArg::message_id>("message_id", P::Required)};
  return f;
}

const std::array<rd::Field<SaveAttachment>, 2>& record_fields(SaveAttachment*) {
  static const std::array f{
      field<&SaveAttachment::message_id>("message_id", P::Required),
      field<&SaveAttachment::part>("part", P::Required),
  };
  return f;
}

const std::array<rd::Field<SavedFile>, 2>& record_fields(SavedFile*) {
  static const std::array f{
      field<&SavedFile::path>("path", P::Required),
      field<&SavedFile::open>("open", P::Required),
  };
  return f;
}

const std::array<rd::Field<NewFolderArg>, 2>& record_fields(NewFolderArg*) {
  static const std::array f{
      field<&NewFolderArg::account_id>("account_id", P::Required),
      field<&NewFolderArg::name>("name", P::Required),
  };
  return f;
}

const std::array<rd::Field<PrefsArg>, 2>& record_fields(PrefsArg*) {
  static const std::array f{
      field<&PrefsArg::account_id>("account_id", P::Required),
      field<&PrefsArg::prefs>("prefs", P::Required),
  };
  return f;
}

const std::array<rd::Field<SettingArg>, 2>& record_fields(SettingArg*) {
  static const std::array f{
      field<&SettingArg::key>("key", P::Required),
      field<&SettingArg::value>("value", P::Required),
  };
  return f;
}

const std::array<rd::Field<SyncArg>, 3>& record_fields(SyncArg*) {
  static const std::array f{
      field<&SyncArg::account_id>("account_id", P::Required),
      field<&SyncArg::inbox_only>("inbox_only", P::Defaulted),
      field<&SyncArg::quiet_now>("quiet_now", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<UpdateSettings>, 6>& record_fields(UpdateSettings*) {
  static const std::array f{
      field<&UpdateSettings::account_id>("account_id", P::Required),
      field<&UpdateSettings::display_name>("display_name", P::Defaulted),
      field<&UpdateSettings::signature>("signature", P::Defaulted),
      field<&UpdateSettings::smtp_host>("smtp_host", P::Defaulted),
      field<&UpdateSettings::smtp_port>("smtp_port", P::Defaulted),
      field<&UpdateSettings::smtp_security>("smtp_security", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<TrackersArg>, 2>& record_fields(TrackersArg*) {
  static const std::array f{
      field<&TrackersArg::message_id>("message_id", P::Required),
      field<&TrackersArg::companies>("companies", P::Required),
  };
  return f;
}

const std::array<rd::Field<SenderImages>, 2>& record_fields(SenderImages*) {
  static const std::array f{
      field<&SenderImages::address>("address", P::Required),
      field<&SenderImages::allowed>("allowed", P::Required),
  };
  return f;
}

const std::array<rd::Field<ListThreads>, 5>& record_fields(ListThreads*) {
  static const std::array f{
      field<&ListThreads::unread_only>("unread_only", P::Defaulted),
      field<&ListThreads::tab>("tab", P::OptionalDefaulted),
      field<&ListThreads::folder_id>("folder_id", P::Required),
      field<&ListThreads::limit>("limit", P::Defaulted),
      field<&ListThreads::offset>("offset", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<ListAll>, 5>& record_fields(ListAll*) {
  static const std::array f{
      field<&ListAll::unread_only>("unread_only", P::Defaulted),
      field<&ListAll::tab>("tab", P::OptionalDefaulted),
      field<&ListAll::role>("role", P::Required),
      field<&ListAll::limit>("limit", P::Defaulted),
      field<&ListAll::offset>("offset", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<TabCountsArg>, 2>& record_fields(TabCountsArg*) {
  static const std::array f{
      field<&TabCountsArg::folder_id>("folder_id", P::OptionalDefaulted),
      field<&TabCountsArg::unread>("unread", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<GetThread>, 3>& record_fields(GetThread*) {
  static const std::array f{
      field<&GetThread::account_id>("account_id", P::Required),
      field<&GetThread::thread_id>("thread_id", P::Required),
      field<&GetThread::folder_id>("folder_id", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<ContactsArg>, 2>& record_fields(ContactsArg*) {
  static const std::array f{
      field<&ContactsArg::account_id>("account_id", P::Required),
      field<&ContactsArg::query>("query", P::Defaulted),
  };
  return f;
}

// A conversation of a bulk action: all three keys, in this order in the array form.
const std::array<rd::Field<BulkThread>, 3>& record_fields(BulkThread*) {
  static const std::array f{
      field<&BulkThread::account_id>("account_id", P::Required),
      field<&BulkThread::thread_id>("thread_id", P::Required),
      field<&BulkThread::folder_id>("folder_id", P::Required),
  };
  return f;
}

const std::array<rd::Field<MoveThread>, 4>& record_fields(MoveThread*) {
  static const std::array f{
      field<&MoveThread::account_id>("account_id", P::Required),
      field<&MoveThread::thread_id>("thread_id", P::Required),
      field<&MoveThread::folder_id>("folder_id", P::Required),
      field<&MoveThread::to>("to", P::Required),
  };
  return f;
}

const std::array<rd::Field<BulkArg>, 4>& record_fields(BulkArg*) {
  static const std::array f{
      field<&BulkArg::threads>("threads", P::Required),
      field<&BulkArg::action>("action", P::Required),
      field<&BulkArg::to>("to", P::OptionalDefaulted),
      field<&BulkArg::step>("step", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<ThreadSeen>, 3>& record_fields(ThreadSeen*) {
  static const std::array f{
      field<&ThreadSeen::account_id>("account_id", P::Required),
      field<&ThreadSeen::thread_id>("thread_id", P::Required),
      field<&ThreadSeen::seen>("seen", P::Required),
  };
  return f;
}

const std::array<rd::Field<ThreadFlagged>, 3>& record_fields(ThreadFlagged*) {
  static const std::array f{
      field<&ThreadFlagged::account_id>("account_id", P::Required),
      field<&ThreadFlagged::thread_id>("thread_id", P::Required),
      field<&ThreadFlagged::flagged>("flagged", P::Required),
  };
  return f;
}

const std::array<rd::Field<DeleteForever>, 3>& record_fields(DeleteForever*) {
  static const std::array f{
      field<&DeleteForever::account_id>("account_id", P::Required),
      field<&DeleteForever::thread_id>("thread_id", P::Required),
      field<&DeleteForever::folder_id>("folder_id", P::Required),
  };
  return f;
}

const std::array<rd::Field<DraftArg>, 1>& record_fields(DraftArg*) {
  static const std::array f{field<&DraftArg::id>("id", P::Required)};
  return f;
}

}  // namespace velmio
