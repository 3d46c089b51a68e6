// Account sync: the command "sync_account", as a full sync of every folder or a light pass over
// the inbox.
//
// A full sync holds the account in the engine's running set for its whole run, notes the attempt
// before any server work and the outcome once (after the one retry a revoked token earns), and
// hands the mail it stored to the new-mail pipeline. Nothing that goes wrong inside one folder,
// the back-fill or the maintenance steps ends the sync: those land in the answer's errors (and on
// the folder), so the front end can show them while the rest of the mailbox stays current.
// No connection outlives a command: each pass connects, works and logs out.
#include "engine/engine.h"

#include <algorithm>
#include <functional>
#include <set>

#include "classify/derived.h"
#include "engine/links.h"
#include "engine/meanings.h"
#include "engine/pgp.h"
#include "engine/rules.h"
#include "engine/settings.h"
#include "imap/connection.h"
#include "sync/sync.h"

namespace velmio {

namespace {

// Headers fetched and stored per step of the back-fill: small enough that the budget is checked
// often, large enough that a big folder needs few round trips.
constexpr std::size_t kBackfillChunk = 500;
// Twin bodies copied, and bodies listed for download, per round of the body back-fill.
constexpr std::int64_t kBackfillTwins = 500;
constexpr std::int64_t kBackfillBodies = 200;
// Stored bodies looked through per maintenance step.
constexpr std::int64_t kMaintenanceBatch = 300;

// Keeps an account in the engine's running syncs until the full sync ends, on every way out.
class SyncGuard {
 public:
  SyncGuard(std::mutex& mutex, std::set<std::int64_t>& syncing, std::int64_t account_id)
      : mutex_(mutex), syncing_(syncing), account_id_(account_id) {}
  ~SyncGuard() {
    std::lock_guard lock(mutex_);
    syncing_.erase(account_id_);
  }
  SyncGuard(const SyncGuard&) = delete;
  SyncGuard& operator=(const SyncGuard&) = delete;

 private:
  std::mutex& mutex_;
  std::set<std::int64_t>& syncing_;
  std::int64_t account_id_;
};

// The account's inbox: the first stored folder whose role is "inbox".
std::optional<SyncFolder> inbox_of(const std::vector<Folder>& folders) {
  for (const auto& f : folders)
    if (f.role == "inbox") return SyncFolder{f.id, f.path, f.role};
  return std::nullopt;
}

// What a quick new-mail check adds to the pass it ran before (its other fields are dropped).
void add_news(SyncStats& into, const SyncStats& news) {
  into.new_messages += news.new_messages;
  into.bodies_fetched += news.bodies_fetched;
  into.filtered += news.filtered;
}

}  // namespace

Engine& Engine::with_sync_connector_for_testing(SyncConnector connect) {
  std::lock_guard lock(sync_hooks_mutex_);
  sync_connector_ = std::move(connect);
  return *this;
}

Engine& Engine::with_backfill_clock_for_testing(std::function<std::chrono::steady_clock::time_point()> clock) {
  std::lock_guard lock(sync_hooks_mutex_);
  backfill_clock_ = std::move(clock);
  return *this;
}

Result<ImapConnection> Engine::sync_connect(const Account& account) {
  SyncConnector hook;
  {
    std::lock_guard lock(sync_hooks_mutex_);
    hook = sync_connector_;
  }
  if (hook) return hook(account);
  // Read for every connection: a token renewed meanwhile (or dropped for a retry) is picked up.
  auto secret = password(account.id);
  if (!secret) return fail(secret.error());
  return open_mailbox(account, *secret);
}

std::chrono::steady_clock::time_point Engine::backfill_now() {
  std::function<std::chrono::steady_clock::time_point()> clock;
  {
    std::lock_guard lock(sync_hooks_mutex_);
    clock = backfill_clock_;
  }
  return clock ? clock() : std::chrono::steady_clock::now();
}

Result<SyncStats> Engine::sync_account(std::int64_t account_id, bool quiet_now) {
  auto account = store_.account(account_id);
  if (!account) return fail(account.error());

  {
    std::lock_guard lock(syncing_mutex_);
    if (!syncing_.insert(account_id).second) {
      SyncStats running;
      running.already_running = true;
      return running;
    }
  }
  SyncGuard guard(syncing_mutex_, syncing_, account_id);

  if (auto noted = store_.note_sync_try(account_id); !noted) return fail(noted.error());

  // The quick look lets rules act on fresh inbox mail before the long folder loop. It is an
  // extra: whatever goes wrong in it, the full pass runs as if it had not been tried.
  SyncStats news;
  if (auto filters = engine::has_filters(*this, *account); filters && *filters) {
    if (auto checked = quick_check(*account, quiet_now)) news = std::move(*checked);
  }

  auto pass = full_pass(*account);
  if (!pass && pass.error().kind() == CoreError::Kind::NeedsSignIn) {
    forget_token(account_id);
    if (account->auth != "password") {
      pass = full_pass(*account);
      if (!pass && pass.error().kind() == CoreError::Kind::NeedsSignIn) forget_token(account_id);
    }
  }

  std::optional<std::string> outcome;
  if (!pass)
    outcome = pass.error().message();
  else if (!pass->errors.empty())
    outcome = pass->errors.front();
  if (auto noted = store_.note_sync_result(account_id, outcome); !noted) return fail(noted.error());
  if (!pass) return fail(pass.error());

  SyncStats stats = std::move(*pass);
  if (auto acted = act_on_new_mail(*account, stats, quiet_now); !acted) return fail(acted.error());
  add_news(stats, news);

  // Maintenance: each step catches up a little; none of them fails the sync.
  if (auto done = engine::work_out_meanings(*this); !done) stats.errors.push_back(done.error().message());
  if (auto done = store_.fill_some_facts(kMaintenanceBatch, derived::facts_of); !done)
    stats.errors.push_back(done.error().message());
  if (auto done = store_.fill_some_ways_out(kMaintenanceBatch, derived::way_out_of); !done)
    stats.errors.push_back(done.error().message());
  if (auto done = engine::recheck_link_warnings(store_); !done) stats.errors.push_back(done.error().message());
  return stats;
}

Result<SyncStats> Engine::quick_check(const Account& account, bool quiet_now) {
  auto folders = store_.list_folders(account.id);
  if (!folders) return fail(folders.error());
  auto inbox = inbox_of(*folders);
  if (!inbox) return SyncStats{};
  const SyncOptions options = news_options(account);
  auto conn = sync_connect(account);
  if (!conn) return fail(conn.error());
  const pgp::Ring ring = engine::pgp_ring(*this, account.id);
  auto news = sync::look_for_new_mail(*conn, store_, account.id, *inbox, options, &ring);
  if (!news) return fail(news.error());
  std::move(*conn).logout();
  if (news->new_messages > 0) {
    if (auto acted = act_on_new_mail(account, *news, quiet_now); !acted) return fail(acted.error());
  }
  return std::move(*news);
}

Result<SyncStats> Engine::full_pass(const Account& account) {
  SyncOptions options = options_;
  if (options.cutoff == 0) {
    auto since = engine::keep_since(store_);
    if (!since) return fail(since.error());
    options.cutoff = *since;
  }
  auto paused = engine::setting(store_, "download_paused");
  if (!paused) return fail(paused.error());
  if (*paused == "on") options.backfill_secs = 0;

  const pgp::Ring ring = engine::pgp_ring(*this, account.id);
  auto first = sync_connect(account);
  if (!first) return fail(first.error());
  std::optional<ImapConnection> conn(std::move(*first));

  auto listed = conn->folders();
  if (!listed) return fail(listed.error());
  std::vector<Store::ServerFolder> server;
  for (auto& f : sync::with_chosen_roles(std::move(*listed), account.prefs))
    server.push_back({std::move(f.path), std::move(f.name), std::move(f.role)});
  auto stored = store_.replace_folders(account.id, server);
  if (!stored) return fail(stored.error());
  std::vector<SyncFolder> folders;
  for (auto& f : *stored) folders.push_back(SyncFolder{f.id, std::move(f.path), std::move(f.role)});

  SyncStats stats;
  for (const auto& folder : folders) {
    auto passed = sync::sync_folder(*conn, store_, account.id, folder, options, &ring, stats);
    std::optional<std::string> problem;
    if (!passed) problem = passed.error().message();
    if (auto noted = store_.note_folder_problem(folder.id, problem); !noted) return fail(noted.error());
    if (passed) {
      ++stats.folders;
      continue;
    }
    stats.errors.push_back(folder.path + ": " + passed.error().message());
    if (passed.error().kind() != CoreError::Kind::Network) continue;
    // The old connection is dead or in an unknown state: drop it without a goodbye.
    conn.reset();
    auto again = sync_connect(account);
    if (!again) {
      stats.errors.push_back(again.error().message());
      return stats;
    }
    conn.emplace(std::move(*again));
  }

  if (options.backfill_secs != 0) {
    if (auto filled = backfill(*conn, account, folders, options, ring, stats); !filled) {
      // The session may be mid-command; close it without LOGOUT.
      stats.errors.push_back(filled.error().message());
      return stats;
    }
  }
  std::move(*conn).logout();
  return stats;
}

// Older mail than the first look took, then bodies still missing, newest first, until the budget
// runs out. Every chunk is stored in its own transaction, so an interruption keeps what was done
// and the next sync goes on from there.
Result<void> Engine::backfill(ImapConnection& conn, const Account& account, const std::vector<SyncFolder>& folders,
                              const SyncOptions& options, const pgp::Ring& ring, SyncStats& stats) {
  const auto deadline = backfill_now() + std::chrono::seconds(options.backfill_secs);
  auto out_of_time = [&] {
    if (backfill_now() < deadline) return false;
    stats.more_to_download = true;
    return true;
  };

  std::string open_path;  // the folder the session has open read-only, when it is one of ours
  for (const auto& folder : folders) {
    auto server = store_.folder_server_state(folder.id);
    if (!server) return fail(server.error());
    auto saved = store_.saved_count(folder.id);
    if (!saved) return fail(saved.error());
    if (!server->total || *saved >= *server->total) continue;
    if (out_of_time()) return {};

    if (auto opened = conn.open_folder(folder.path); !opened) return fail(opened.error());
    open_path = folder.path;
    auto on_server = conn.search_uids(imap::SearchCriteria::constant("ALL"));
    if (!on_server) return fail(on_server.error());
    auto state = store_.folder_state(folder.id);
    if (!state) return fail(state.error());
    auto local = store_.local_uids(folder.id);
    if (!local) return fail(local.error());
    const std::set<std::uint32_t> stored(local->begin(), local->end());
    auto older = sync::backfill(*on_server, state->last_uid, stored);
    std::sort(older.begin(), older.end(), std::greater<>());

    for (std::size_t at = 0; at < older.size(); at += kBackfillChunk) {
      if (out_of_time()) return {};
      const auto end = older.begin() + static_cast<std::ptrdiff_t>(std::min(older.size(), at + kBackfillChunk));
      const std::vector<std::uint32_t> chunk(older.begin() + static_cast<std::ptrdiff_t>(at), end);
      auto headers = conn.headers_for_uids(chunk);
      if (!headers) return fail(headers.error());
      std::vector<IncomingMessage> rows;
      rows.reserve(headers->size());
      for (const auto& h : *headers) rows.push_back(sync::to_incoming(h));
      auto added = store_.insert_found_messages(account.id, folder.id, rows);
      if (!added) return fail(added.error());
      stats.older_saved += *added;
    }
  }

  for (const auto& folder : folders) {
    while (true) {
      while (true) {
        auto copied = store_.copy_twin_bodies(folder.id, kBackfillTwins);
        if (!copied) return fail(copied.error());
        if (*copied == 0) break;
      }
      auto wanted = store_.bodies_wanted(folder.id, options.cutoff, options.max_body_bytes, kBackfillBodies);
      if (!wanted) return fail(wanted.error());
      if (wanted->empty()) break;
      if (out_of_time()) return {};
      if (open_path != folder.path) {
        if (auto opened = conn.open_folder(folder.path); !opened) return fail(opened.error());
        open_path = folder.path;
      }
      // fetch_bodies keeps to the real clock; the deadline above is on the same clock unless a
      // test replaced it.
      auto finished = sync::fetch_bodies(conn, store_, folder.id, std::move(*wanted), deadline, &ring, stats);
      if (!finished) return fail(finished.error());
      if (!*finished) return {};
    }
  }
  return {};
}

Result<SyncStats> Engine::sync_inbox(std::int64_t account_id, bool quiet_now) {
  auto account = store_.account(account_id);
  if (!account) return fail(account.error());
  auto folders = store_.list_folders(account_id);
  if (!folders) return fail(folders.error());
  auto inbox = inbox_of(*folders);
  if (!inbox) return SyncStats{};

  const SyncOptions options = news_options(*account);
  auto conn = sync_connect(*account);
  if (!conn) return fail(conn.error());
  const pgp::Ring ring = engine::pgp_ring(*this, account_id);

  auto news = sync::look_for_new_mail(*conn, store_, account_id, *inbox, options, &ring);
  if (!news) return fail(news.error());
  if (news->new_messages > 0) {
    if (auto acted = act_on_new_mail(*account, *news, quiet_now); !acted) return fail(acted.error());
  }

  SyncStats stats;
  auto passed = sync::sync_folder(*conn, store_, account_id, *inbox, options, &ring, stats);
  std::optional<std::string> problem;
  if (!passed) problem = passed.error().message();
  if (auto noted = store_.note_folder_problem(inbox->id, problem); !noted) return fail(noted.error());
  if (!passed) return fail(passed.error());
  std::move(*conn).logout();

  if (auto acted = act_on_new_mail(*account, stats, quiet_now); !acted) return fail(acted.error());
  add_news(stats, *news);
  return stats;
}

}  // namespace velmio
