// The mail actions. Flag changes write the local rows first, so every list shows the new state
// at once, and then tell the server over one connection; read-state changes are held in the store
// against the sync until the server has answered. Moves and deletions change the server first and
// only then drop the local rows that described the mail.
//
// What a failure leaves is always something the next sync repairs: a failed flag step clears the
// account's change counters (the sync then reads every flag) and drops the read-state holds (the
// sync then takes the server's read state); a failed move or deletion leaves the rows of the
// folders not reached, which still describe the server.
#include "actions/actions.h"

#include <algorithm>
#include <future>

#include "imap/connection.h"
#include "store/accounts.h"
#include "store/flags.h"
#include "store/folders.h"
#include "store/later.h"
#include "store/messages.h"
#include "sync/pass.h"
#include "sync/sync.h"

namespace velmio::actions {

namespace {

using SeenKey = std::pair<std::int64_t, std::uint32_t>;

bool changes_seen(imap::FlagChange change) {
  return change == imap::FlagChange::AddSeen || change == imap::FlagChange::RemoveSeen;
}

imap::FlagChange seen_change(bool seen) { return seen ? imap::FlagChange::AddSeen : imap::FlagChange::RemoveSeen; }
imap::FlagChange flagged_change(bool flagged) {
  return flagged ? imap::FlagChange::AddFlagged : imap::FlagChange::RemoveFlagged;
}

// The copies a star or an unstar changes. A star goes on one copy only: the newest that is not
// a draft, and only when it is not starred yet (older copies are never starred instead).
// Unstarring clears every starred copy, drafts included.
std::vector<ThreadCopy> flag_choice(std::vector<ThreadCopy> copies, bool flagged) {
  std::vector<ThreadCopy> chosen;
  if (flagged) {
    for (auto it = copies.rbegin(); it != copies.rend(); ++it) {
      if (it->role == "drafts" || it->is_draft) continue;
      if (!it->flagged) chosen.push_back(std::move(*it));
      break;
    }
  } else {
    for (ThreadCopy& c : copies)
      if (c.flagged) chosen.push_back(std::move(c));
  }
  return chosen;
}

bool bin_or_spam(std::string_view role) { return role == "trash" || role == "junk"; }

// Resolves the conversation a key stands for and clears its returned state.
Result<void> clear_returned_of(const Store& store, std::int64_t account_id, std::string_view thread_id) {
  auto real = store::real_thread(store, thread_id);
  if (!real) return fail(real.error());
  return store::clear_returned(store, account_id, *real);
}

// The copies of the conversation lying in one folder, oldest first.
Result<std::vector<ThreadCopy>> copies_in(const Store& store, std::int64_t account_id, std::string_view thread_id,
                                          std::int64_t folder_id) {
  auto copies = store::thread_copies(store, account_id, thread_id);
  if (!copies) return fail(copies.error());
  std::erase_if(*copies, [&](const ThreadCopy& c) { return c.folder_id != folder_id; });
  return copies;
}

std::vector<std::uint32_t> uids_of(std::span<const ThreadCopy> copies) {
  std::vector<std::uint32_t> uids;
  uids.reserve(copies.size());
  for (const ThreadCopy& c : copies) uids.push_back(c.uid);
  return uids;
}

// SELECT, and the check that the stored UIDs still name the same messages: both UIDVALIDITYs
// absent, or both present and equal.
Result<void> select_checked(ImapConnection& conn, std::string_view path, std::optional<std::uint32_t> stored) {
  auto status = conn.select_folder(path);
  if (!status) return fail(status.error());
  if (status->uid_validity != stored) return fail(renumbered());
  return {};
}

Result<void> delete_rows(const Store& store, std::span<const ThreadCopy> copies) {
  for (const ThreadCopy& c : copies)
    if (auto gone = store::delete_message(store, c.id); !gone) return fail(gone.error());
  return {};
}

// The local step of a read-state change: held against the sync until the server answers, except
// in a team's shared inbox, which keeps who read what on this computer only.
Result<void> seen_here(const Store& store, std::span<const ThreadCopy> copies, bool seen, bool team) {
  if (!team) return store::set_seen_held(store, copies, seen);
  for (const ThreadCopy& c : copies)
    if (auto set = store::set_message_seen(store, c.id, seen); !set) return fail(set.error());
  return {};
}

BulkDone done_answer(std::uint64_t done, const std::optional<CoreError>& problem) {
  if (!problem) return BulkDone{done, std::nullopt};
  return BulkDone{done, problem->message()};
}

}  // namespace

// ---------------------------------------------------------------- words and answers

std::optional<BulkAction> bulk_action(std::string_view word) {
  if (word == "seen") return BulkAction::Seen;
  if (word == "unseen") return BulkAction::Unseen;
  if (word == "star") return BulkAction::Star;
  if (word == "unstar") return BulkAction::Unstar;
  if (word == "move") return BulkAction::Move;
  if (word == "delete_forever") return BulkAction::DeleteForever;
  return std::nullopt;
}

std::optional<BulkStep> bulk_step(std::string_view word) {
  if (word == "here") return BulkStep::Here;
  if (word == "servers") return BulkStep::Servers;
  return std::nullopt;
}

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<Changed>, 1>& record_fields(Changed*) {
  static const std::array f{field<&Changed::changed>("changed", P::Required)};
  return f;
}

// The problem is left out when every account's part went through.
const std::array<rd::Field<BulkDone>, 2>& record_fields(BulkDone*) {
  static const std::array f{
      field<&BulkDone::done>("done", P::Required),
      field<&BulkDone::problem, rd::Emit::WhenSet>("problem", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<Moved>, 1>& record_fields(Moved*) {
  static const std::array f{field<&Moved::moved>("moved", P::Required)};
  return f;
}

const std::array<rd::Field<Deleted>, 1>& record_fields(Deleted*) {
  static const std::array f{field<&Deleted::deleted>("deleted", P::Required)};
  return f;
}

Json to_json(const Changed& c) { return rd::write<Json>(c); }
Json to_json(const BulkDone& d) { return rd::write<Json>(d); }
Json to_json(const Moved& m) { return rd::write<Json>(m); }
Json to_json(const Deleted& d) { return rd::write<Json>(d); }

// ---------------------------------------------------------------- folder groups

std::map<std::string, FolderGroup> by_folder(std::span<const ThreadCopy> copies) {
  std::map<std::string, FolderGroup> groups;
  for (const ThreadCopy& c : copies) {
    auto [it, fresh] = groups.try_emplace(c.path);
    if (fresh) it->second.uid_validity = c.uid_validity;
    it->second.uids.push_back(c.uid);
  }
  return groups;
}

CoreError renumbered() {
  return CoreError::invalid("This folder changed on the server. Refresh and try again.");
}

AccountGroups account_groups(std::span<const BulkThread> threads) {
  AccountGroups groups;
  for (const BulkThread& item : threads) groups[item.account_id].push_back(item);
  return groups;
}

// ---------------------------------------------------------------- the server step of flags

Result<void> store_on_server(const Store& store, const Connect& connect, std::span<const ThreadCopy> copies, imap::FlagChange change,
                             std::int64_t account_id) {
  std::vector<SeenKey> keys;
  if (changes_seen(change))
    for (const ThreadCopy& c : copies) keys.emplace_back(c.folder_id, c.uid);

  // A failure drops the connection without LOGOUT: a server that just failed a step has nothing
  // more to tell us.
  auto told = [&]() -> Result<void> {
    auto conn = connect(account_id);
    if (!conn) return fail(conn.error());
    for (const auto& [path, group] : actions::by_folder(copies)) {
      if (auto selected = select_checked(*conn, path, group.uid_validity); !selected) return selected;
      if (auto stored = conn->store_flags(group.uids, change); !stored) return stored;
    }
    std::move(*conn).logout();
    return {};
  }();

  if (!told) {
    if (auto forgot = store::forget_change_counters(store, account_id); !forgot) return fail(forgot.error());
    store::seen_heard(store, keys, false);
    return fail(told.error());
  }
  store::seen_heard(store, keys, true);
  return {};
}

// ---------------------------------------------------------------- one conversation's flags

Result<Changed> set_thread_seen(const Store& store, const Connect& connect, std::int64_t account_id, std::string_view thread_id, bool seen) {
  // Reading a conversation answers it, whatever its copies say; marking it unread does not.
  if (seen)
    if (auto cleared = clear_returned_of(store, account_id, thread_id); !cleared) return fail(cleared.error());

  auto copies = store::thread_copies(store, account_id, thread_id);
  if (!copies) return fail(copies.error());
  std::erase_if(*copies, [&](const ThreadCopy& c) { return c.seen == seen; });
  const std::size_t changed = copies->size();
  if (changed == 0) return Changed{0};

  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  const bool team = account->prefs.team_shared;
  if (auto set = seen_here(store, *copies, seen, team); !set) return fail(set.error());
  if (team) return Changed{changed};
  if (auto told = store_on_server(store, connect, *copies, seen_change(seen), account_id); !told) return fail(told.error());
  return Changed{changed};
}

namespace {

// Stars or unstars the chosen copies here, then on the account's server.
Result<void> flag_copies(const Store& store, const Connect& connect, std::int64_t account_id, std::span<const ThreadCopy> chosen, bool flagged) {
  for (const ThreadCopy& c : chosen)
    if (auto set = store::set_message_flagged(store, c.id, flagged); !set) return fail(set.error());
  return store_on_server(store, connect, chosen, flagged_change(flagged), account_id);
}

}  // namespace

Result<Changed> set_thread_flagged(const Store& store, const Connect& connect, std::int64_t account_id, std::string_view thread_id, bool flagged) {
  auto copies = store::thread_copies(store, account_id, thread_id);
  if (!copies) return fail(copies.error());
  const std::vector<ThreadCopy> chosen = flag_choice(std::move(*copies), flagged);
  if (chosen.empty()) return Changed{0};
  if (auto told = flag_copies(store, connect, account_id, chosen, flagged); !told) return fail(told.error());
  return Changed{chosen.size()};
}

// ---------------------------------------------------------------- bulk actions

Result<BulkDone> bulk_threads(const Store& store, const Connect& connect, const std::vector<BulkThread>& threads,
                              BulkAction action, const std::optional<std::string>& to) {
  if (threads.empty()) return BulkDone{0, std::nullopt};
  const AccountGroups groups = account_groups(threads);
  if (action == BulkAction::Seen || action == BulkAction::Unseen)
    return bulk_seen(store, connect, groups, action == BulkAction::Seen, true, true);

  // One account after the other; a failure becomes the answer's problem and the next account
  // still runs.
  std::uint64_t done = 0;
  std::optional<CoreError> first;
  for (const auto& [account_id, items] : groups) {
    if (auto part = bulk_for_account(store, connect, account_id, items, action, to); part) {
      done += items.size();
    } else if (!first) {
      first = part.error();
    }
  }
  if (first && done == 0) return fail(*first);
  return done_answer(done, first);
}

Result<BulkDone> bulk_seen_step(const Store& store, const Connect& connect, const std::vector<BulkThread>& threads,
                                bool seen, BulkStep step) {
  return bulk_seen(store, connect, account_groups(threads), seen, step == BulkStep::Here, step == BulkStep::Servers);
}

Result<BulkDone> bulk_seen(const Store& store, const Connect& connect, const AccountGroups& groups, bool seen, bool here,
                           bool servers) {
  std::uint64_t done = 0;
  std::vector<std::pair<std::int64_t, std::vector<ThreadCopy>>> to_tell;

  for (const auto& [account_id, items] : groups) {
    auto account = store::account(store, account_id);
    if (!account) return fail(account.error());
    std::vector<ThreadCopy> list;
    for (const BulkThread& item : items) {
      if (seen && here)
        if (auto cleared = clear_returned_of(store, account_id, item.thread_id); !cleared)
          return fail(cleared.error());
      auto copies = store::thread_copies(store, account_id, item.thread_id);
      if (!copies) return fail(copies.error());
      // The local step takes the copies still to change; the server step alone takes those that
      // already show the wanted state, which the local step changed before.
      for (ThreadCopy& c : *copies)
        if ((c.seen != seen) == here) list.push_back(std::move(c));
    }
    const bool team = account->prefs.team_shared;
    if (here && !list.empty())
      if (auto set = seen_here(store, list, seen, team); !set) return fail(set.error());
    done += items.size();
    if (servers && !list.empty() && !team) to_tell.emplace_back(account_id, std::move(list));
  }

  // Every account's server at the same time; the answers are read in account order.
  const imap::FlagChange change = seen_change(seen);
  std::vector<std::future<Result<void>>> running;
  running.reserve(to_tell.size());
  for (const auto& [account_id, list] : to_tell) {
    running.push_back(std::async(std::launch::async, [&store, &connect, &list = list, change, id = account_id] {
      return store_on_server(store, connect, list, change, id);
    }));
  }
  std::optional<CoreError> first;
  for (auto& r : running) {
    Result<void> told = r.get();
    if (!told && !first) first = told.error();
  }
  return done_answer(done, first);
}

Result<void> bulk_for_account(const Store& store, const Connect& connect, std::int64_t account_id, std::span<const BulkThread> items,
                              BulkAction action, const std::optional<std::string>& to) {
  const bool moving = action == BulkAction::Move;
  const bool deleting = action == BulkAction::DeleteForever;
  const bool starring = action == BulkAction::Star || action == BulkAction::Unstar;

  std::vector<std::vector<ThreadCopy>> per_item;
  per_item.reserve(items.size());
  std::vector<std::string> conversations;  // the resolved ids, for a move or deletion
  for (const BulkThread& item : items) {
    if (moving || deleting) {
      auto real = store::real_thread(store, item.thread_id);
      if (!real) return fail(real.error());
      conversations.push_back(std::move(*real));
    }
    auto copies = store::thread_copies(store, account_id, item.thread_id);
    if (!copies) return fail(copies.error());
    per_item.push_back(std::move(*copies));
  }

  if (starring) {
    std::vector<ThreadCopy> chosen;
    for (std::vector<ThreadCopy>& copies : per_item)
      for (ThreadCopy& c : flag_choice(std::move(copies), action == BulkAction::Star)) chosen.push_back(std::move(c));
    if (chosen.empty()) return {};
    return flag_copies(store, connect, account_id, chosen, action == BulkAction::Star);
  }
  if (!moving && !deleting) return fail(CoreError::bad_request());

  std::vector<ThreadCopy> kept;
  for (std::size_t i = 0; i < items.size(); ++i)
    for (ThreadCopy& c : per_item[i])
      if (c.folder_id == items[i].folder_id) kept.push_back(std::move(c));
  // The bin-or-spam rule comes before anything changes, so a refused account keeps its
  // conversations' returned state as well.
  if (deleting && std::any_of(kept.begin(), kept.end(), [](const ThreadCopy& c) { return !bin_or_spam(c.role); }))
    return fail(CoreError::invalid(
        "Move these to the bin first. Only mail in the bin or spam can be deleted for good."));
  for (const std::string& conversation : conversations)
    if (auto cleared = store::clear_returned(store, account_id, conversation); !cleared) return fail(cleared.error());
  if (kept.empty()) return {};

  // A failure below drops the connection without LOGOUT.
  auto conn = connect(account_id);
  if (!conn) return fail(conn.error());
  std::string target;
  if (moving) {
    if (!to) return fail(CoreError::bad_request());
    auto account = store::account(store, account_id);
    if (!account) return fail(account.error());
    auto resolved = resolve_target(*conn, *account, *to);
    if (!resolved) return fail(resolved.error());
    target = std::move(*resolved);
  }

  std::map<std::string, std::vector<ThreadCopy>> by_path;  // folders in path order
  for (ThreadCopy& c : kept) by_path[c.path].push_back(std::move(c));
  for (const auto& [path, here] : by_path) {
    if (moving && path == target) continue;  // already there: nothing moves, its rows stay
    if (auto selected = select_checked(*conn, path, here.front().uid_validity); !selected) return selected;
    if (moving) {
      if (auto moved = conn->move_uids(uids_of(here), target); !moved) return moved;
      // The moved mail is stored under its new UIDs by the target's pass; when that pass fails
      // the next sync stores it instead, so its failure does not undo the move.
      (void)sync::pull_folder(*conn, store, account_id, target);
    } else if (auto deleted = conn->delete_uids(uids_of(here)); !deleted) {
      return deleted;
    }
    if (auto gone = delete_rows(store, here); !gone) return gone;
  }
  std::move(*conn).logout();
  return {};
}

// ---------------------------------------------------------------- targets

std::optional<std::string> folder_with_role(const std::vector<store::ServerFolder>& folders, std::string_view role) {
  for (const store::ServerFolder& f : folders)
    if (f.role == role) return f.path;
  return std::nullopt;
}

Result<std::string> resolve_target(ImapConnection& conn, const Account& account, std::string_view target) {
  // Listed for every target, "inbox" included.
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
    // The all-mail folder is looked up on a fresh listing: the chosen roles may have made it a
    // plain folder, and the filtered listing leaves it out when any folder carries \Archive.
    auto all_mail = conn.all_mail_folder();
    if (!all_mail) return fail(all_mail.error());
    if (*all_mail) return **all_mail;
    return conn.ensure_folder("Archive");
  }
  for (const store::ServerFolder& f : folders)
    if (f.path == target) return f.path;
  return fail(CoreError::not_found("That folder no longer exists."));
}

// ---------------------------------------------------------------- one conversation's move

Result<Moved> move_thread(const Store& store, const Connect& connect, std::int64_t account_id, std::string_view thread_id, std::int64_t folder_id,
                         std::string_view to) {
  if (auto cleared = clear_returned_of(store, account_id, thread_id); !cleared) return fail(cleared.error());
  auto kept = copies_in(store, account_id, thread_id, folder_id);
  if (!kept) return fail(kept.error());
  if (kept->empty()) return Moved{0};
  const std::string source = kept->front().path;

  auto conn = connect(account_id);
  if (!conn) return fail(conn.error());
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  auto target = resolve_target(*conn, *account, to);
  if (!target) return fail(target.error());
  if (*target == source) {
    std::move(*conn).logout();
    return Moved{0};
  }
  if (auto selected = select_checked(*conn, source, kept->front().uid_validity); !selected)
    return fail(selected.error());
  if (auto moved = conn->move_uids(uids_of(*kept), *target); !moved) return fail(moved.error());
  (void)sync::pull_folder(*conn, store, account_id, *target);  // the next sync stores them otherwise
  std::move(*conn).logout();
  if (auto gone = delete_rows(store, *kept); !gone) return fail(gone.error());
  return Moved{kept->size()};
}

Result<Deleted> delete_forever(const Store& store, const Connect& connect, std::int64_t account_id, std::string_view thread_id,
                            std::int64_t folder_id) {
  auto kept = copies_in(store, account_id, thread_id, folder_id);
  if (!kept) return fail(kept.error());
  if (kept->empty()) return Deleted{0};
  if (!bin_or_spam(kept->front().role))
    return fail(CoreError::invalid("Move this to the bin first. Only mail in the bin or spam can be deleted for good."));

  auto conn = connect(account_id);
  if (!conn) return fail(conn.error());
  if (auto selected = select_checked(*conn, kept->front().path, kept->front().uid_validity); !selected)
    return fail(selected.error());
  if (auto deleted = conn->delete_uids(uids_of(*kept)); !deleted) return fail(deleted.error());
  std::move(*conn).logout();
  if (auto gone = delete_rows(store, *kept); !gone) return fail(gone.error());
  return Deleted{kept->size()};
}

// ---------------------------------------------------------------- deleting a folder

namespace {

// Whether `other` lies inside `path`: longer, starting with it, and "/" or "." right after. The
// server's own delimiter is not asked; these two cover the servers in use.
bool inside(std::string_view other, std::string_view path) {
  if (other.size() <= path.size() || !other.starts_with(path)) return false;
  const char next = other[path.size()];
  return next == '/' || next == '.';
}

}  // namespace

Result<Moved> delete_folder(const Store& store, const Connect& connect, std::int64_t account_id, std::int64_t folder_id) {
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  if (account->prefs.team_shared) return fail(CoreError::invalid("A shared inbox's folders belong to the whole team."));

  auto local = store::list_folders(store, account_id);
  if (!local) return fail(local.error());
  auto it = std::find_if(local->begin(), local->end(), [&](const Folder& f) { return f.id == folder_id; });
  if (it == local->end()) return fail(CoreError::not_found("That folder no longer exists."));
  const std::string path = it->path;
  if (it->role != "folder") return fail(CoreError::invalid("Only folders you made can be deleted."));
  if (std::any_of(local->begin(), local->end(), [&](const Folder& f) { return inside(f.path, path); }))
    return fail(CoreError::invalid("This folder has folders inside it. Delete those first."));

  auto conn = connect(account_id);
  if (!conn) return fail(conn.error());
  const imap::SearchCriteria all = imap::SearchCriteria::constant("ALL");
  if (auto selected = conn->select_folder(path); !selected) return fail(selected.error());
  auto found = conn->search_uids(all);
  if (!found) return fail(found.error());
  const std::size_t n = found->size();

  if (n > 0) {
    auto archive = resolve_target(*conn, *account, "archive");
    if (!archive) return fail(archive.error());
    if (auto selected = conn->select_folder(path); !selected) return fail(selected.error());
    if (auto moved = conn->move_uids(*found, *archive); !moved) return fail(moved.error());
    if (auto selected = conn->select_folder(path); !selected) return fail(selected.error());
    auto left = conn->search_uids(all);
    if (!left) return fail(left.error());
    // Mail still in the folder would go with it: the folder stays, here and on the server.
    if (!left->empty()) {
      std::move(*conn).logout();
      return fail(CoreError::network("Some emails couldn't be moved out, so the folder was kept."));
    }
  }

  // A folder is not deleted while it is the selected one.
  if (auto inbox = conn->select_folder("INBOX"); !inbox) return fail(inbox.error());
  (void)conn->unsubscribe(path);  // a folder never subscribed, or a server without subscriptions
  if (auto deleted = conn->delete_folder(path); !deleted) return fail(deleted.error());
  if (auto refreshed = sync::refresh_folders(*conn, store, *account); !refreshed) return fail(refreshed.error());
  std::move(*conn).logout();
  return Moved{n};
}

}  // namespace velmio::actions
