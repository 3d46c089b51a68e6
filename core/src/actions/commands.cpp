// Command handlers of the mail actions: read and starred state, bulk actions, moves, deletion
// for good and deleting a folder.
#include "actions/commands.h"

#include "actions/actions.h"
#include "imap/connection.h"
#include "services/mail_access.h"
#include "services/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

// A conversation of a bulk action: all three keys, in this order in the array form.
const std::array<rd::Field<BulkThread>, 3>& record_fields(BulkThread*) {
  static const std::array f{
      field<&BulkThread::account_id>("account_id", P::Required),
      field<&BulkThread::thread_id>("thread_id", P::Required),
      field<&BulkThread::folder_id>("folder_id", P::Required),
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

const std::array<rd::Field<BulkArg>, 4>& record_fields(BulkArg*) {
  static const std::array f{
      field<&BulkArg::threads>("threads", P::Required),
      field<&BulkArg::action>("action", P::Required),
      field<&BulkArg::to>("to", P::OptionalDefaulted),
      field<&BulkArg::step>("step", P::OptionalDefaulted),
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

const std::array<rd::Field<DeleteForever>, 3>& record_fields(DeleteForever*) {
  static const std::array f{
      field<&DeleteForever::account_id>("account_id", P::Required),
      field<&DeleteForever::thread_id>("thread_id", P::Required),
      field<&DeleteForever::folder_id>("folder_id", P::Required),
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

}  // namespace velmio

namespace velmio::actions::cmd {

namespace {

// The actions reach a mailbox through the engine's mailbox access.
actions::Connect connector(const Services& s) {
  return [&mail = s.mail](std::int64_t account_id) { return mail.connect(account_id); };
}

}  // namespace

Result<actions::Changed> set_thread_seen(const Services& s, ThreadSeen a) {
  return actions::set_thread_seen(s.store, connector(s), a.account_id, a.thread_id, a.seen);
}

Result<actions::Changed> set_thread_flagged(const Services& s, ThreadFlagged a) {
  return actions::set_thread_flagged(s.store, connector(s), a.account_id, a.thread_id, a.flagged);
}

Result<actions::BulkDone> bulk_threads(const Services& s, BulkArg a) {
  const std::optional<actions::BulkAction> action = actions::bulk_action(a.action);
  // The step alone picks the handler; the target is not a step's business.
  if (a.step) {
    const std::optional<actions::BulkStep> step = actions::bulk_step(*a.step);
    if (!step || (action != actions::BulkAction::Seen && action != actions::BulkAction::Unseen))
      return fail(CoreError::invalid("Only read and unread are done in steps."));
    return actions::bulk_seen_step(s.store, connector(s), a.threads, action == actions::BulkAction::Seen, *step);
  }
  // An empty list is done whatever the word; any other list needs a known action.
  if (a.threads.empty()) return actions::BulkDone{};
  if (!action) return fail(CoreError::bad_request());
  return actions::bulk_threads(s.store, connector(s), a.threads, *action, a.to);
}

Result<actions::Moved> move_thread(const Services& s, MoveThread a) {
  return actions::move_thread(s.store, connector(s), a.account_id, a.thread_id, a.folder_id, a.to);
}

Result<actions::Deleted> delete_forever(const Services& s, DeleteForever a) {
  return actions::delete_forever(s.store, connector(s), a.account_id, a.thread_id, a.folder_id);
}

Result<actions::Moved> delete_folder(const Services& s, DeleteFolderArg a) {
  return actions::delete_folder(s.store, connector(s), a.account_id, a.folder_id);
}

}  // namespace velmio::actions::cmd
