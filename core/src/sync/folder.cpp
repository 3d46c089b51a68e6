// The folder pass: one server folder brought up to date in the store.
#include <algorithm>

#include "parse/parse.h"
#include "classify/signals.h"
#include "providers/providers.h"
#include "sync/sync.h"
#include "store/accounts.h"
#include "store/bodies.h"
#include "store/flags.h"
#include "store/folders.h"
#include "store/spam.h"

namespace velmio::sync {

// Picks the mail at or below last_uid that the store lacks; anything above last_uid is left to the
// folder pass as new mail. The server's order is kept, so a caller that wants newest first must
// sort. With server UIDs 3, 5, 8, 9, last_uid 8 and 5 stored, the result is 3, 8.
std::vector<std::uint32_t> backfill(const std::vector<std::uint32_t>& server_uids, std::uint32_t last_uid,
                                    const std::set<std::uint32_t>& stored) {
  std::vector<std::uint32_t> out;
  for (auto uid : server_uids)
    if (uid <= last_uid && !stored.contains(uid)) out.push_back(uid);
  return out;
}

// Walks the ordered set from its highest UID down, so {4, 7, 9} with count 2 gives 9, 7. A count
// of 0 or an empty set gives an empty list.
std::vector<std::uint32_t> first_look_uids(const std::set<std::uint32_t>& server_uids, std::size_t count) {
  std::vector<std::uint32_t> out;
  for (auto it = server_uids.rbegin(); it != server_uids.rend() && out.size() < count; ++it) out.push_back(*it);
  return out;
}

namespace {

// Catches up on the header signals of stored inbox mail whose header was never read for them.
[[nodiscard]] Result<void> catch_up_signals(ImapConnection& conn, const Store& store, const Account& account,
                                            std::int64_t folder_id, const Limits& limits) {
  // At most signals_per_pass UIDs are taken, and with none missing the server is not asked at all.
  auto missing = store::uids_missing_signals(store, folder_id, limits.signals_per_pass);
  if (!missing) return fail(missing.error());
  if (missing->empty()) return {};
  auto headers = conn.headers_for_uids(*missing);
  if (!headers) return fail(headers.error());
  for (const auto& h : *headers) {
    auto parsed = parse::parse_headers(h.header);
    auto signals = spam::read_signals(h.header, parsed.from ? parsed.from->address : std::string(),
                                      providers::authserv_ids(account.imap_host));
    // Saved one message at a time, so a failure part way ends the step with an error after earlier
    // messages were already handed to the store.
    if (auto saved = store::save_signals(store, folder_id, h.uid, signals); !saved) return fail(saved.error());
  }
  return {};
}

// When this pass counts as done: on the caller's wall clock when it gives one.
std::int64_t synced_at(const Limits& limits) { return limits.wall_clock ? limits.wall_clock() : now(); }

}  // namespace

// Runs in a fixed order: open, compare with the stored state, drop vanished mail, update flags,
// save new mail, record the new state, then fetch bodies. Any failed step returns at once, and
// stats keeps what was added before it, since the counts are added as the steps finish.
Result<void> sync_folder(ImapConnection& conn, const Store& store, const Account& account,
                         const store::StoredFolder& folder, const Limits& limits, const pgp::Ring* ring,
                         SyncStats& stats) {
  auto status = conn.open_folder(folder.path);
  if (!status) return fail(status.error());

  auto state = store::folder_state(store, folder.id);
  if (!state) return fail(state.error());
  std::uint32_t last_uid = state->last_uid;
  bool reset = false;
  // A changed uid_validity means the stored UIDs no longer name the same messages. The folder is
  // reset and last_uid set to 0, which skips the removal and flag steps below and makes this pass
  // a first look.
  if (state->uid_validity && state->uid_validity != status->uid_validity) {
    auto removed = store::reset_folder(store, folder.id, status->uid_validity);
    if (!removed) return fail(removed.error());
    stats.removed_messages += static_cast<std::uint64_t>(*removed);
    last_uid = 0;
    reset = true;
  }

  // The open itself reported zero messages, so the whole UID range is reconciled against an empty
  // list and the pass ends here, with a total of 0 recorded.
  if (status->exists == 0) {
    const std::vector<RemoteFlags> none;
    auto removed = store::reconcile(store, folder.id, 0, 4'294'967'295u, none, false);
    if (!removed) return fail(removed.error());
    stats.removed_messages += static_cast<std::uint64_t>(*removed);
    if (auto r = store::mark_folder_synced(store, folder.id, status->uid_validity, synced_at(limits)); !r)
      return fail(r.error());
    if (auto r = store::save_folder_server_state(store, folder.id, status->highest_modseq, status->uid_next, 0); !r)
      return fail(r.error());
    return {};
  }

  // These are the values the last completed save left; they must be read before the save further
  // down replaces them.
  auto counters = store::folder_server_state(store, folder.id);
  if (!counters) return fail(counters.error());
  auto checked_at = store::flags_checked_at(store, folder.id);
  if (!checked_at) return fail(checked_at.error());
  const bool full_flag_pass_due = now() - *checked_at > limits.full_flag_pass_secs;
  // Needs every counter present and equal; a server without a modseq never qualifies. When true,
  // server_uids stays empty, so no removal, flag or new-mail work follows, but signals and bodies
  // are still caught up.
  const bool unchanged = !full_flag_pass_due && last_uid != 0 && status->highest_modseq && counters->modseq &&
                         *status->highest_modseq == *counters->modseq && status->uid_next == counters->uid_next &&
                         counters->total && *counters->total == status->exists;

  std::set<std::uint32_t> server_uids;
  if (!unchanged) {
    auto found = conn.search_uids(imap::SearchCriteria::constant("ALL"));
    if (!found) return fail(found.error());
    server_uids.insert(found->begin(), found->end());
  }

  if (!unchanged && last_uid != 0) {
    // An empty answer for a folder that has mail is a server hiccup, not a cue to delete all.
    if (!server_uids.empty()) {
      // Bounded by last_uid, because UIDs above it have not been taken in as new mail yet.
      auto removed = store::remove_gone(store, folder.id, server_uids, last_uid);
      if (!removed) return fail(removed.error());
      stats.removed_messages += static_cast<std::uint64_t>(*removed);
    }

    // A team's shared inbox keeps each member's own read state; only the flag is shared.
    const bool flagged_only = account.prefs.team_shared;
    // The short way needs a modseq on both sides and no full comparison due; otherwise every
    // stored UID up to last_uid is compared.
    if (status->highest_modseq && counters->modseq && !full_flag_pass_due) {
      auto changed = conn.flags_changed_since(last_uid, *counters->modseq);
      if (!changed) return fail(changed.error());
      auto applied = store::apply_flags(store, folder.id, *changed, flagged_only);
      if (!applied) return fail(applied.error());
      stats.flags_changed += static_cast<std::uint64_t>(*applied);
    } else {
      auto local = store::local_uids(store, folder.id);
      if (!local) return fail(local.error());
      std::vector<std::uint32_t> compared;
      for (auto uid : *local)
        if (uid <= last_uid) compared.push_back(uid);
      // 12,000 UIDs with a flag_range of 5,000 make ranges of 5,000, 5,000 and 2,000. flag_range
      // must be above zero, or start would never advance.
      for (std::size_t start = 0; start < compared.size(); start += limits.flag_range) {
        std::vector<std::uint32_t> range(
            compared.begin() + static_cast<std::ptrdiff_t>(start),
            compared.begin() + static_cast<std::ptrdiff_t>(std::min(compared.size(), start + limits.flag_range)));
        auto flags = conn.flags_for_uids(range);
        if (!flags) return fail(flags.error());
        auto applied = store::apply_flags(store, folder.id, *flags, flagged_only);
        if (!applied) return fail(applied.error());
        stats.flags_changed += static_cast<std::uint64_t>(*applied);
      }
      // Noted only after every range was applied, so a comparison that fails midway stays due.
      if (auto r = store::note_flags_checked(store, folder.id); !r) return fail(r.error());
    }
  }

  std::vector<std::uint32_t> new_uids;
  bool first_look = false;
  if (last_uid == 0) {
    // With last_uid 0 there is no earlier mail to compare, so the wait for the next full
    // comparison starts now.
    if (auto r = store::note_flags_checked(store, folder.id); !r) return fail(r.error());
    // A folder seen before that was empty is not a first look: everything in it is new mail.
    first_look = !state->uid_validity || reset;
  }
  if (first_look) {
    new_uids = first_look_uids(server_uids, folder.role == "inbox" ? limits.first_look_inbox : limits.first_look_other);
  } else {
    // Strictly above last_uid: with 40, the set {38, 40, 41, 45} gives 41, 45. No count limit
    // applies here, unlike on a first look.
    for (auto it = server_uids.upper_bound(last_uid); it != server_uids.end(); ++it) new_uids.push_back(*it);
  }
  // The body step at the end of this pass wants the newest bodies of this mail: they come whole now.
  BodyPlan plan = body_plan(limits, folder.role == "inbox" ? limits.inbox_bodies : limits.folder_bodies);
  // The plan is shared with fetch_bodies below, which receives its held messages; a null plan
  // turns off fetching whole messages here.
  if (auto r = save_new_mail(conn, store, account, folder.id, folder.role, new_uids, first_look, limits, stats,
                             limits.whole_new_mail ? &plan : nullptr);
      !r)
    return fail(r.error());

  if (folder.role == "inbox")
    if (auto r = catch_up_signals(conn, store, account, folder.id, limits); !r) return fail(r.error());

  // Comes after the new mail is saved: had an earlier step failed, the old counters would remain
  // and the next pass would not mistake the folder for unchanged.
  if (auto r = store::mark_folder_synced(store, folder.id, status->uid_validity, synced_at(limits)); !r)
    return fail(r.error());
  // Saves the values reported when the folder was opened, not fresh ones, so mail arriving during
  // the pass still shows as a difference next time.
  if (auto r =
          store::save_folder_server_state(store, folder.id, status->highest_modseq, status->uid_next, status->exists);
      !r)
    return fail(r.error());

  // Repeats until a call copies nothing, and runs before the wanted list is read so that bodies
  // filled from the store need no download.
  for (;;) {
    auto filled = store::copy_twin_bodies(store, folder.id, limits.twins_per_call);
    if (!filled) return fail(filled.error());
    if (*filled == 0) break;
  }
  auto wanted =
      store::bodies_wanted(store, folder.id, plan.since, plan.size_limit, static_cast<std::int64_t>(plan.count));
  if (!wanted) return fail(wanted.error());
  // The pass succeeds whether or not every body came: the missing ones are tried again later.
  auto fetched = fetch_bodies(conn, store, folder.id, std::move(*wanted), std::nullopt, limits, ring, stats, &plan.held);
  if (!fetched) return fail(fetched.error());
  return {};
}

// Runs the ordinary folder pass for one path, with no key ring and with its counts thrown away. A
// path the store does not list is a success that does nothing.
Result<void> pull_folder(ImapConnection& conn, const Store& store, std::int64_t account_id, std::string_view path) {
  auto folders = store::list_folders(store, account_id);
  if (!folders) return fail(folders.error());
  auto it = std::find_if(folders->begin(), folders->end(), [&](const Folder& f) { return f.path == path; });
  if (it == folders->end()) return {};
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  // The built-in limits, without body downloads.
  Limits limits;
  // Both counts are zeroed because sync_folder picks one of them by the folder's role.
  limits.inbox_bodies = 0;
  limits.folder_bodies = 0;
  SyncStats dropped;
  return sync_folder(conn, store, *account, store::StoredFolder{it->id, it->path, it->role}, limits, nullptr, dropped);
}

}  // namespace velmio::sync
