// The organizing tools.
#include "mcp/organize.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "imap/connection.h"
#include "mcp/arguments.h"
#include "mcp/seen.h"
#include "mcp/switches.h"
#include "services/mail_access.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/lists.h"
#include "store/messages.h"

namespace velmio::mcp {

namespace {

// Pages of unread conversations mark_all_read reads, and at most how many.
constexpr std::int64_t kPage = 5'000;
// Bounds the loop: 60 pages of 5,000 are at most 300,000 conversations a call.
constexpr int kMostPages = 60;

bool never_a_target(std::string_view role) {
  return role == "junk" || role == "sent" || role == "drafts" || role == "trash";
}

}  // namespace

actions::Connect connector(const Services& s) {
  // Holds the mail object by reference, so it must outlive the returned function.
  return [&mail = s.mail](std::int64_t account_id) { return mail.connect(account_id); };
}

Result<Json> mark_read(const Services& s, const Json& args) {
  auto ref = mcp_conversation(s.store, args);
  if (!ref) return fail(ref.error());
  const Json& read = member(args, "read");
  // A missing "read", 0 or the string "false" all mark as read. The type is tested first because
  // get<bool> throws on anything but a boolean.
  const bool seen = !(read.is_boolean() && !read.get<bool>());
  auto changed = actions::set_thread_seen(s.store, connector(s), ref->account_id, ref->thread_id, seen);
  if (!changed) return fail(changed.error());
  return actions::to_json(*changed);
}

Result<Json> archive_or_trash(const Services& s, const Json& args, std::string_view target) {
  auto ref = mcp_conversation(s.store, args);
  if (!ref) return fail(ref.error());
  // The target comes from run_mcp_tool as a fixed word, not from the arguments.
  return mcp_move(s.store, connector(s), ref->account_id, ref->thread_id, target);
}

Result<Json> move_conversation(const Services& s, const Json& args) {
  auto ref = mcp_conversation(s.store, args);
  if (!ref) return fail(ref.error());
  auto account = store::account(s.store, ref->account_id);
  if (!account) return fail(account.error());
  const std::string path = text_of(args, "folder");
  auto folders = store::list_folders(s.store, account->id);
  if (!folders) return fail(folders.error());
  const ReadSwitches switches = read_switches(s.store);
  // Searched among the account's own folders, so mcp_move gets a path the store knows, with its
  // role and the read switches checked. Paths compare byte for byte: "work" doesn't find "Work".
  const auto folder = std::find_if(folders->begin(), folders->end(), [&](const Folder& f) {
    return f.path == path && !never_a_target(f.role) && may_read(switches, *account, f.role, f.path);
  });
  if (folder == folders->end()) return fail(CoreError::invalid("It can't be moved to that folder."));
  return mcp_move(s.store, connector(s), ref->account_id, ref->thread_id, folder->path);
}

Result<Json> mcp_move(const Store& store, const actions::Connect& connect, std::int64_t account_id,
                      std::string_view thread_id, std::string_view target) {
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  auto copies = store::thread_copies(store, account_id, thread_id);
  if (!copies) return fail(copies.error());
  const ReadSwitches switches = read_switches(store);
  // A set, because several copies can lie in one folder and move_thread takes the whole
  // conversation there: copies in folders 7, 3 and 7 give two moves, 3 and then 7.
  std::set<std::int64_t> sources;
  for (const ThreadCopy& c : *copies) {
    // The draft mark is tested besides the role, as a draft may lie in a folder without the drafts
    // role.
    if (c.is_draft || c.role == "sent" || c.role == "drafts") continue;
    if (may_read(switches, *account, c.role, c.path)) sources.insert(c.folder_id);
  }
  std::uint64_t moved = 0;
  for (const std::int64_t folder : sources) {
    auto done = actions::move_thread(store, connect, account_id, thread_id, folder, target);
    if (!done) return fail(done.error());
    moved += done->moved;
  }
  return Json{{"moved", moved}};
}

Result<Json> mcp_mark_all_read(const Store& store, const actions::Connect& connect,
                               std::optional<std::int64_t> account_id) {
  auto view = mcp_view(store);
  if (!view) return fail(view.error());
  auto accounts = store::list_accounts(store);
  if (!accounts) return fail(accounts.error());
  std::vector<std::int64_t> inboxes;
  for (const Account& account : *accounts) {
    // An account_id that matches no account leaves `inboxes` empty and so ends in the refusal
    // below.
    if (account_id && account.id != *account_id) continue;
    if (!mcp_may_open_inbox(store, account)) continue;
    auto folders = store::list_folders(store, account.id);
    if (!folders) return fail(folders.error());
    for (const Folder& f : *folders) {
      if (f.role == "inbox" && view->folders.contains(f.id)) inboxes.push_back(f.id);
    }
  }
  if (inboxes.empty()) return fail(CoreError::invalid("There's no inbox here that you may change."));

  // Counts only conversations passed over. If 200 of the first 5,000 are hidden, 4,800 get marked
  // and leave the unread list, and the next page starts at 200; adding the full 5,000 would skip
  // unread mail.
  std::int64_t offset = 0;
  std::uint64_t total = 0;
  std::optional<std::string> problem;
  std::optional<std::pair<std::int64_t, std::string>> previous_first;
  for (int pages = 0; pages < kMostPages; ++pages) {
    auto page = store::list_across(store, inboxes, kPage, offset, /*conversations=*/true, std::nullopt,
                                   /*unread_only=*/true);
    if (!page) return fail(page.error());
    std::vector<BulkThread> batch;
    for (const ThreadSummary& t : *page) {
      if (view->shows(t)) batch.push_back(BulkThread{t.account_id, t.thread_id, t.folder_id});
    }
    // The conversations passed over stay unread and ahead of the rest: the next page starts after
    // them. Those marked leave the unread list by themselves.
    offset += static_cast<std::int64_t>(page->size() - batch.size());
    // A list of exactly 5,000 doesn't count as ended; the next, shorter page ends it.
    const bool last = static_cast<std::int64_t>(page->size()) < kPage;
    // Nothing to mark, and batch.front() below needs at least one entry. The offset has already
    // moved past the whole page, so `continue` reads new conversations.
    if (batch.empty()) {
      if (last) break;
      continue;
    }
    // The same first conversation as last time: marking did not take hold, and going on would
    // count the same conversations again.
    const std::pair<std::int64_t, std::string> first{batch.front().account_id, batch.front().thread_id};
    // An empty optional equals no value, so the first batch always passes.
    if (previous_first == first) break;
    previous_first = first;
    total += batch.size();
    auto done = actions::bulk_seen(store, connect, actions::account_groups(batch), /*seen=*/true, /*here=*/true,
                                   /*servers=*/true);
    if (!done) return fail(done.error());
    // A server problem doesn't stop the loop; the first one is kept and later ones are dropped.
    if (done->problem && !problem) problem = done->problem;
    if (last) break;
  }
  Json answer{{"marked_read", total}};
  if (problem) answer["problem"] = *problem;
  return answer;
}

Result<Json> mcp_delete_forever(const Store& store, const actions::Connect& connect, std::int64_t account_id,
                                std::string_view thread_id) {
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  auto copies = store::thread_copies(store, account_id, thread_id);
  if (!copies) return fail(copies.error());
  const ReadSwitches switches = read_switches(store);
  // Holds only spam and trash folders: a conversation with copies in both inbox and trash loses
  // the trash copies, and the inbox copy is not touched.
  std::set<std::int64_t> folders;
  for (const ThreadCopy& c : *copies) {
    // Asked as an inbox: what may be deleted for good needs no leave to read spam and trash.
    if ((c.role == "junk" || c.role == "trash") && may_read(switches, *account, "inbox", c.path)) {
      folders.insert(c.folder_id);
    }
  }
  // Refused rather than answered with a count of 0, unlike mcp_move, so the AI app learns that the
  // conversation must be in the trash or spam first.
  if (folders.empty()) return fail(CoreError::invalid("Only a conversation in the trash or spam can be deleted forever."));
  std::uint64_t deleted = 0;
  for (const std::int64_t folder : folders) {
    auto done = actions::delete_forever(store, connect, account_id, thread_id, folder);
    if (!done) return fail(done.error());
    deleted += done->deleted;
  }
  return Json{{"deleted", deleted}};
}

}  // namespace velmio::mcp
