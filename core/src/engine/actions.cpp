// Actions on many conversations at once, as far as the new-mail pipeline needs them: moving the
// copies of conversations to another folder on the mail server (the spam move sends spam to the
// junk folder this way), and the lookup of the folder a target word stands for.
//
// Read, unread, star and delete actions come with the mail-actions work; until then they are
// refused as a bad request rather than half done.
#include "engine/actions.h"

#include <map>

#include "engine/engine.h"
#include "imap/connection.h"
#include "sync/pass.h"
#include "sync/sync.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/messages.h"

namespace velmio::engine {

namespace {

// The path of the first folder with exactly this role.
std::optional<std::string> folder_with_role(const std::vector<store::ServerFolder>& folders, std::string_view role) {
  for (const store::ServerFolder& f : folders)
    if (f.role == role) return f.path;
  return std::nullopt;
}

CoreError renumbered() { return CoreError::invalid("This folder changed on the server. Refresh and try again."); }

}  // namespace

Result<std::string> resolve_target(ImapConnection& conn, const Account& account, std::string_view target) {
  auto listed = sync::list_folders(conn, account);
  if (!listed) return fail(listed.error());
  const std::vector<store::ServerFolder>& folders = *listed;
  if (target == "inbox") return std::string("INBOX");
  if (target == "trash") {
    if (auto path = folder_with_role(folders, "trash")) return *path;
    return conn.ensure_folder("Trash");
  }
  if (target == "junk") {
    if (auto path = folder_with_role(folders, "junk")) return *path;
    return conn.ensure_folder("Junk");
  }
  if (target == "archive") {
    if (auto path = folder_with_role(folders, "archive")) return *path;
    auto all_mail = conn.all_mail_folder();
    if (!all_mail) return fail(all_mail.error());
    if (*all_mail) return **all_mail;
    return conn.ensure_folder("Archive");
  }
  for (const store::ServerFolder& f : folders)
    if (f.path == target) return f.path;
  return fail(CoreError::not_found("That folder no longer exists."));
}

namespace {

// One account's part of a move: the copies lying in each item's folder go to the target, folder
// by folder in path order. The first failure ends the account (folders done stay done).
Result<void> move_for_account(Engine& engine, std::int64_t account_id, const std::vector<const BulkThread*>& items,
                              const std::optional<std::string>& to) {
  const Store& store = engine.store();
  std::map<std::string, std::vector<ThreadCopy>> by_folder;  // path order
  bool any = false;
  for (const BulkThread* item : items) {
    auto copies = store::thread_copies(store, account_id, item->thread_id);
    if (!copies) return fail(copies.error());
    for (ThreadCopy& copy : *copies) {
      if (copy.folder_id != item->folder_id) continue;
      by_folder[copy.path].push_back(std::move(copy));
      any = true;
    }
  }
  if (!any) return {};
  if (!to) return fail(CoreError::bad_request());

  auto conn = engine.connect_account(account_id);
  if (!conn) return fail(conn.error());
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  auto target = resolve_target(*conn, *account, *to);
  if (!target) return fail(target.error());

  for (const auto& [path, copies] : by_folder) {
    if (path == *target) continue;  // already there: nothing to move, its rows stay
    auto status = conn->select_folder(path);
    if (!status) return fail(status.error());
    if (status->uid_validity != copies.front().uid_validity) return fail(renumbered());
    std::vector<std::uint32_t> uids;
    uids.reserve(copies.size());
    for (const ThreadCopy& copy : copies) uids.push_back(copy.uid);
    if (auto moved = conn->move_uids(uids, *target); !moved) return fail(moved.error());
    // The moved mail is stored under its new UIDs by the target's pass; when that pass fails
    // the next sync stores it instead, so its failure does not undo the move.
    (void)sync::pull_folder(*conn, store, account_id, *target);
    for (const ThreadCopy& copy : copies) {
      if (auto gone = store::delete_message(store, copy.id); !gone) return fail(gone.error());
    }
  }
  std::move(*conn).logout();
  return {};
}

}  // namespace

Result<Json> bulk_threads(Engine& engine, const std::vector<BulkThread>& threads, std::string_view action,
                          const std::optional<std::string>& to) {
  if (threads.empty()) return Json{{"done", 0}};
  if (action != "move") return fail(CoreError::bad_request());

  std::map<std::int64_t, std::vector<const BulkThread*>> groups;  // accounts in ascending id order
  for (const BulkThread& item : threads) groups[item.account_id].push_back(&item);

  std::uint64_t done = 0;
  std::optional<CoreError> first;
  for (const auto& [account_id, items] : groups) {
    if (auto moved = move_for_account(engine, account_id, items, to); moved) {
      done += items.size();
    } else if (!first) {
      first = moved.error();
    }
  }
  if (!first) return Json{{"done", done}};
  if (done == 0) return fail(*first);
  return Json{{"done", done}, {"problem", first->message()}};
}

}  // namespace velmio::engine
