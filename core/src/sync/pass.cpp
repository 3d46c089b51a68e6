// The account pass over every folder, the back-fill after it, and the inbox pass.
#include "sync/pass.h"
#include "providers/providers.h"
#include "store/bodies.h"
#include "store/flags.h"
#include "store/folders.h"
#include "store/insert.h"
#include "sync/pipeline_internal.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

namespace velmio::sync {

namespace {

// The account's inbox: the first stored folder whose role is "inbox".
std::optional<store::StoredFolder> inbox_of(const std::vector<Folder>& folders) {
  for (const auto& f : folders)
    if (f.role == "inbox") return store::StoredFolder{f.id, f.path, f.role};
  return std::nullopt;
}

// The batches of the rounds after `wanted` (this round's list) as the store lists them now: what
// the next rounds will ask for when this one stores every body, read ahead while it is stored. A
// guess only, so a failed read guesses nothing.
std::vector<Fetch> rounds_after(const Store& store, std::int64_t folder_id, const std::vector<WantedBody>& wanted,
                                const Limits& limits) {
  if (limits.backfill_rounds_ahead <= 0 || static_cast<std::int64_t>(wanted.size()) < limits.backfill_bodies) return {};
  auto ahead = store::bodies_wanted(store, folder_id, limits.cutoff, limits.max_body_bytes,
                                    limits.backfill_bodies * (1 + limits.backfill_rounds_ahead));
  if (!ahead || ahead->size() <= wanted.size() || !std::equal(wanted.begin(), wanted.end(), ahead->begin())) return {};
  std::vector<Fetch> out;
  const auto round = static_cast<std::size_t>(limits.backfill_bodies);
  for (std::size_t at = wanted.size(); at < ahead->size(); at += round) {
    const std::vector<WantedBody> next(ahead->begin() + static_cast<std::ptrdiff_t>(at),
                                       ahead->begin() + static_cast<std::ptrdiff_t>(std::min(ahead->size(), at + round)));
    for (auto& f : body_batches(next, 0, limits)) out.push_back(std::move(f));
  }
  return out;
}

}  // namespace

std::vector<store::ServerFolder> with_chosen_roles(std::vector<store::ServerFolder> folders, const AccountPrefs& prefs) {
  const auto& chosen = prefs.folder_roles;
  if (chosen.empty()) return folders;
  std::set<std::string> chosen_roles;
  for (const auto& [path, role] : chosen) chosen_roles.insert(role);
  for (auto& f : folders) {
    if (auto it = chosen.find(f.path); it != chosen.end()) {
      f.role = it->second;
    } else if (chosen_roles.count(f.role)) {
      f.role = "folder";
    }
  }
  return folders;
}

Result<std::vector<store::ServerFolder>> list_folders(ImapConnection& conn, const Account& account) {
  auto listed = conn.folders();
  if (!listed) return fail(listed.error());
  std::vector<store::ServerFolder> rows;
  rows.reserve(listed->size());
  for (auto& f : *listed)
    rows.push_back(store::ServerFolder{std::move(f.path), std::move(f.name), std::string(role_word(f.role))});
  return with_chosen_roles(std::move(rows), account.prefs);
}

Result<std::vector<store::StoredFolder>> refresh_folders(ImapConnection& conn, const Store& store,
                                                         const Account& account) {
  auto rows = list_folders(conn, account);
  if (!rows) return fail(rows.error());
  return store::replace_folders(store, account.id, *rows);
}

void add_news(SyncStats& into, const SyncStats& news) {
  into.new_messages += news.new_messages;
  into.bodies_fetched += news.bodies_fetched;
  into.filtered += news.filtered;
}

Result<std::optional<CoreError>> folder_step(ImapConnection& conn, const Store& store, const Account& account,
                                             const store::StoredFolder& folder, const Limits& limits,
                                             const pgp::Ring& ring, SyncStats& stats) {
  auto passed = sync_folder(conn, store, account, folder, limits, &ring, stats);
  std::optional<std::string> problem;
  if (!passed) problem = passed.error().message();
  if (auto noted = store::note_folder_problem(store, folder.id, problem); !noted) return fail(noted.error());
  if (passed) return std::optional<CoreError>();
  return std::optional<CoreError>(std::move(passed.error()));
}

Result<SyncStats> account_pass(const Store& store, const Account& account, const Limits& limits,
                               const pgp::Ring& ring, const Connect& connect, const Clock& clock) {
  auto first = connect();
  if (!first) return fail(first.error());
  std::optional<ImapConnection> conn(std::move(*first));

  auto listed = refresh_folders(*conn, store, account);
  if (!listed) return fail(listed.error());
  const std::vector<store::StoredFolder>& folders = *listed;

  SyncStats stats;
  for (const auto& folder : folders) {
    auto step = folder_step(*conn, store, account, folder, limits, ring, stats);
    if (!step) return fail(step.error());
    if (!*step) {
      ++stats.folders;
      continue;
    }
    const CoreError& failed = **step;
    stats.errors.push_back(folder.path + ": " + failed.message());
    // A folder cut short with the connection or by the store (a full disk) is not finished: the
    // caller is told to run the pass again; what was stored stays, and the next pass goes on from
    // there. A folder the server refuses is only reported, so it does not cause a retry loop.
    const auto kind = failed.kind();
    if (kind == CoreError::Kind::Network || kind == CoreError::Kind::Db) stats.more_to_download = true;
    if (kind != CoreError::Kind::Network) continue;
    // The old connection is dead or in an unknown state: drop it without a goodbye.
    conn.reset();
    auto again = connect();
    if (!again) {
      stats.errors.push_back(again.error().message());
      return stats;
    }
    conn.emplace(std::move(*again));
  }

  if (limits.backfill_secs != 0) {
    if (auto filled = backfill_folders(*conn, store, account, folders, limits, ring, clock, stats); !filled) {
      // The session may be mid-command; close it without LOGOUT. Older mail or bodies are still
      // missing, so the pass is not finished.
      stats.errors.push_back(filled.error().message());
      stats.more_to_download = true;
      return stats;
    }
  }
  // A pass that stored mail may have grown the tables past what the planner's statistics know.
  // They only steer the read paths' plans, so a failure here costs speed, never the sync.
  if (stats.new_messages > 0 || stats.bodies_fetched > 0) (void)store.refresh_statistics();
  std::move(*conn).logout();
  return stats;
}

Result<void> backfill_folders(ImapConnection& conn, const Store& store, const Account& account,
                              const std::vector<store::StoredFolder>& folders, const Limits& limits,
                              const pgp::Ring& ring, const Clock& clock, SyncStats& stats) {
  const auto deadline = clock() + std::chrono::seconds(limits.backfill_secs);
  auto out_of_time = [&] {
    if (clock() < deadline) return false;
    stats.more_to_download = true;
    return true;
  };

  std::string open_path;  // the folder the session has open read-only, when it is one of ours
  for (const auto& folder : folders) {
    auto server = store::folder_server_state(store, folder.id);
    if (!server) return fail(server.error());
    auto saved = store::saved_count(store, folder.id);
    if (!saved) return fail(saved.error());
    if (!server->total || *saved >= *server->total) continue;
    if (out_of_time()) return {};

    if (auto opened = conn.open_folder(folder.path); !opened) return fail(opened.error());
    open_path = folder.path;
    auto on_server = conn.search_uids(imap::SearchCriteria::constant("ALL"));
    if (!on_server) return fail(on_server.error());
    auto state = store::folder_state(store, folder.id);
    if (!state) return fail(state.error());
    auto local = store::local_uids(store, folder.id);
    if (!local) return fail(local.error());
    const std::set<std::uint32_t> kept(local->begin(), local->end());
    auto older = backfill(*on_server, state->last_uid, kept);
    std::sort(older.begin(), older.end(), std::greater<>());

    // Every chunk is known now: the next one is read and parsed while one is stored.
    std::vector<Fetch> chunks;
    for (std::size_t at = 0; at < older.size(); at += limits.backfill_chunk) {
      Fetch f;
      f.kind = Fetch::Kind::Headers;
      f.uids.assign(older.begin() + static_cast<std::ptrdiff_t>(at),
                    older.begin() + static_cast<std::ptrdiff_t>(std::min(older.size(), at + limits.backfill_chunk)));
      chunks.push_back(std::move(f));
    }
    Pipeline pipe(conn,
                  Pipeline::Context{store, folder.id, &ring, deadline, providers::authserv_ids(account.imap_host)},
                  limits);
    if (!chunks.empty()) pipe.expect(chunks);
    for (auto& chunk : chunks) {
      if (out_of_time()) return {};
      auto got = pipe.take(std::move(chunk));
      if (!got) return fail(got.error());
      auto added = store::insert_found_messages(store, account.id, folder.id, got->rows);
      if (!added) return fail(added.error());
      stats.older_saved += *added;
    }
  }

  // The bulk of a mailbox's bodies comes here: larger batches, fewer round trips and commits.
  Limits bulk = limits;
  bulk.batch_messages = limits.backfill_batch_messages;
  for (const auto& folder : folders) {
    // Made once the folder has bodies to fetch, after the folder is open, and ended before the
    // next folder is opened: while it lives, its reader is the connection's only user.
    std::optional<Pipeline> pipe;
    while (true) {
      while (true) {
        auto copied = store::copy_twin_bodies(store, folder.id, limits.backfill_twins);
        if (!copied) return fail(copied.error());
        if (*copied == 0) break;
      }
      auto wanted =
          store::bodies_wanted(store, folder.id, limits.cutoff, limits.max_body_bytes, limits.backfill_bodies);
      if (!wanted) return fail(wanted.error());
      if (wanted->empty()) break;
      if (out_of_time()) return {};
      if (open_path != folder.path) {
        if (auto opened = conn.open_folder(folder.path); !opened) return fail(opened.error());
        open_path = folder.path;
      }
      if (!pipe) pipe.emplace(conn, Pipeline::Context{store, folder.id, &ring, deadline}, bulk);
      const auto later = rounds_after(store, folder.id, *wanted, bulk);
      // fetch_bodies keeps to the real clock; the deadline above is on the same clock unless a
      // test replaced it.
      auto finished =
          fetch_bodies_ahead(*pipe, store, folder.id, std::move(*wanted), deadline, bulk, stats, nullptr, later);
      if (!finished) return fail(finished.error());
      if (!*finished) return {};
    }
  }
  return {};
}

Result<SyncStats> inbox_pass(const Store& store, const Account& account, const Limits& limits, const pgp::Ring& ring,
                             const Connect& connect, InboxPass how, const NewMailStep& on_new_mail) {
  auto folders = store::list_folders(store, account.id);
  if (!folders) return fail(folders.error());
  auto inbox = inbox_of(*folders);
  if (!inbox) return SyncStats{};
  auto conn = connect();
  if (!conn) return fail(conn.error());

  auto news = look_for_new_mail(*conn, store, account, *inbox, limits, &ring);
  if (!news) return fail(news.error());
  if (how == InboxPass::LookOnly) {
    std::move(*conn).logout();
    if (news->new_messages > 0)
      if (auto acted = on_new_mail(*news); !acted) return fail(acted.error());
    return std::move(*news);
  }
  // Fresh mail reaches the pipeline (rules, notifications) at once, not after the folder step.
  if (news->new_messages > 0)
    if (auto acted = on_new_mail(*news); !acted) return fail(acted.error());

  SyncStats stats;
  auto step = folder_step(*conn, store, account, *inbox, limits, ring, stats);
  if (!step) return fail(step.error());
  if (*step) return fail(std::move(**step));
  std::move(*conn).logout();

  if (auto acted = on_new_mail(stats); !acted) return fail(acted.error());
  add_news(stats, *news);
  return stats;
}

}  // namespace velmio::sync
