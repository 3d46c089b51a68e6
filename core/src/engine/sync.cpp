// Account sync: the command "sync_account", as a full sync of every folder or a light pass over
// the inbox.
//
// The passes themselves (the account pass: folder refresh, folder loop with reconnection,
// back-fill; the inbox pass: the quick look, alone or before the inbox's folder step) are
// sync/pass.h's. Around them the engine holds the account in its running set for the whole run,
// notes the attempt before any server work and the outcome once (after the one retry a revoked
// token earns), hands the mail it stored to the new-mail pipeline and runs the upkeep steps.
// Nothing that goes wrong inside one folder, the back-fill or the upkeep ends the sync: those land
// in the answer's errors (and on the folder), so the front end can show them while the rest of
// the mailbox stays current.
// No connection outlives a command: each pass connects, works and logs out.
//
// The IDLE watch behind "mail_wait" and "mail_wait_stop" is sync/watch.h's service; the engine
// holds one and lends it the account's connections.
#include "engine/engine.h"

#include <functional>
#include <set>

#include "classify/derived.h"
#include "engine/links.h"
#include "engine/meanings.h"
#include "engine/pgp.h"
#include "engine/rules.h"
#include "engine/settings.h"
#include "imap/connection.h"
#include "sync/pass.h"
#include "sync/sync.h"
#include "store/accounts.h"
#include "store/facts.h"
#include "store/folders.h"

namespace velmio {

namespace {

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

Json pair_json(sync::WatchPair pair) { return Json{{"supported", pair.supported}, {"changed", pair.changed}}; }

}  // namespace

Result<ImapConnection> Engine::sync_connect(const Account& account) {
  // Read for every connection: a token renewed meanwhile (or dropped for a retry) is picked up.
  return reach_mailbox(account, [&] { return password(account.id); });
}

std::function<std::chrono::steady_clock::time_point()> Engine::backfill_clock() {
  auto clock = seams().clock;
  if (!clock) return [] { return std::chrono::steady_clock::now(); };
  const auto start = std::chrono::steady_clock::now();
  const auto seam_start = clock();
  return [clock = std::move(clock), start, seam_start] {
    return start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(clock() - seam_start);
  };
}

Result<SyncStats> Engine::sync_account(std::int64_t account_id, bool quiet_now) {
  auto account = store::account(store_, account_id);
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
  // Another program on the same file (the command-line tool beside the app) may be syncing this
  // account: a lock file per account, held for the whole run, answers that as the set does here.
  std::optional<FileLock> other_programs;
  if (!store_.file_path().empty()) {
    const std::string suffix = ".sync-" + std::to_string(account_id) + ".lock";
    auto taken = FileLock::try_take(store::beside(store_.file_path(), suffix));
    if (!taken) return fail(taken.error());
    if (!*taken) {
      SyncStats running;
      running.already_running = true;
      return running;
    }
    other_programs = std::move(*taken);
  }

  if (auto noted = store::note_sync_try(store_, account_id); !noted) return fail(noted.error());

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
  if (auto noted = store::note_sync_result(store_, account_id, outcome); !noted) return fail(noted.error());
  if (!pass) return fail(pass.error());

  SyncStats stats = std::move(*pass);
  if (auto acted = act_on_new_mail(*account, stats, quiet_now); !acted) return fail(acted.error());
  sync::add_news(stats, news);

  // Maintenance: each step catches up a little; none of them fails the sync.
  if (auto done = engine::work_out_meanings(*this); !done) stats.errors.push_back(done.error().message());
  if (auto done = store::fill_some_facts(store_, options_.upkeep_batch, derived::facts_of); !done)
    stats.errors.push_back(done.error().message());
  if (auto done = store::fill_some_ways_out(store_, options_.upkeep_batch, derived::way_out_of); !done)
    stats.errors.push_back(done.error().message());
  if (auto done = engine::recheck_link_warnings(store_); !done) stats.errors.push_back(done.error().message());
  return stats;
}

Result<SyncStats> Engine::quick_check(const Account& account, bool quiet_now) {
  const pgp::Ring ring = engine::pgp_ring(*this, account.id);
  return sync::inbox_pass(
      store_, account, news_options(account), ring, [&] { return sync_connect(account); }, sync::InboxPass::LookOnly,
      [&](SyncStats& news) { return act_on_new_mail(account, news, quiet_now); });
}

Result<SyncStats> Engine::full_pass(const Account& account) {
  sync::Limits options = options_;
  if (options.cutoff == 0) {
    auto since = engine::keep_since(store_);
    if (!since) return fail(since.error());
    options.cutoff = *since;
  }
  auto paused = engine::setting(store_, "download_paused");
  if (!paused) return fail(paused.error());
  if (*paused == "on") options.backfill_secs = 0;

  const pgp::Ring ring = engine::pgp_ring(*this, account.id);
  return sync::account_pass(
      store_, account, options, ring, [&] { return sync_connect(account); }, backfill_clock());
}

Result<SyncStats> Engine::sync_inbox(std::int64_t account_id, bool quiet_now) {
  auto account = store::account(store_, account_id);
  if (!account) return fail(account.error());
  const pgp::Ring ring = engine::pgp_ring(*this, account_id);
  return sync::inbox_pass(
      store_, *account, news_options(*account), ring, [&] { return sync_connect(*account); },
      sync::InboxPass::LookThenFolder, [&](SyncStats& stats) { return act_on_new_mail(*account, stats, quiet_now); });
}

// ---------------------------------------------------------------- the IDLE watch

Engine& Engine::with_watch_round_for_testing(std::chrono::milliseconds round) {
  watches_.set_round(round);
  return *this;
}

bool Engine::has_mail_watch_for_testing(std::int64_t account_id) const { return watches_.is_watching(account_id); }

void Engine::stop_mail_watch(std::int64_t account_id) { watches_.stop(account_id); }

Result<Json> Engine::mail_wait(std::int64_t account_id) {
  auto pair = watches_.wait(store_, account_id, [&] { return connect_account(account_id); });
  if (!pair) return fail(pair.error());
  return pair_json(*pair);
}

}  // namespace velmio
