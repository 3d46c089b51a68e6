// Command handlers of the mail actions: read and starred state, bulk actions, moves, deletion
// for good and deleting a folder.
#include "engine/actions.h"
#include "engine/cmd_internal.h"

namespace velmio::engine::cmd {

Result<Json> set_thread_seen(Engine& e, ThreadSeen a) {
  return engine::set_thread_seen(e, a.account_id, a.thread_id, a.seen);
}

Result<Json> set_thread_flagged(Engine& e, ThreadFlagged a) {
  return engine::set_thread_flagged(e, a.account_id, a.thread_id, a.flagged);
}

Result<Json> bulk_threads(Engine& e, BulkArg a) {
  // The step alone picks the handler; the target is not a step's business.
  if (a.step) return engine::bulk_seen_step(e, a.threads, a.action, *a.step);
  return engine::bulk_threads(e, a.threads, a.action, a.to);
}

Result<Json> move_thread(Engine& e, MoveThread a) {
  return engine::move_thread(e, a.account_id, a.thread_id, a.folder_id, a.to);
}

Result<Json> delete_forever(Engine& e, DeleteForever a) {
  return engine::delete_forever(e, a.account_id, a.thread_id, a.folder_id);
}

Result<Json> delete_folder(Engine& e, DeleteFolderArg a) { return engine::delete_folder(e, a.account_id, a.folder_id); }

}  // namespace velmio::engine::cmd
