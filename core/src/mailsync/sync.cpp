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

#include "base/file_lock.h"
#include "classify/derived.h"
#include "engine/engine_internal.h"
#include "mailsync/links.h"
#include "openpgp/keys.h"
#include "imap/connection.h"
#include "newmail/pipeline.h"
#include "newmail/rules.h"
#include "store/accounts.h"
#include "store/facts.h"
#include "store/folders.h"
#include "store/settings.h"
#include "sync/pass.h"
#include "sync/sync.h"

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
  State& s = *state_;
  const Store& store = s.store;
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());

  {
    std::lock_guard lock(s.syncing_mutex);
    if (!s.syncing.insert(account_id).second) {
      SyncStats running;
      running.already_running = true;
      return running;
    }
  }
  SyncGuard guard(s.syncing_mutex, s.syncing, account_id);
  // Another program on the same file (the command-line tool beside the app) may be syncing this
  // account: a lock file per account, held for the whole run, answers that as the set does here.
  std::optional<FileLock> other_programs;
  if (!store.file_path().empty()) {
    const std::string suffix = ".sync-" + std::to_string(account_id) + ".lock";
    auto taken = FileLock::try_take(store::beside(store.file_path(), suffix));
    if (!taken) return fail(taken.error());
    if (!*taken) {
      SyncStats running;
      running.already_running = true;
      return running;
    }
    other_programs = std::move(*taken);
  }

  if (auto noted = store::note_sync_try(store, account_id); !noted) return fail(noted.error());

  // The quick look lets rules act on fresh inbox mail before the long folder loop. It is an
  // extra: whatever goes wrong in it, the full pass runs as if it had not been tried.
  const newmail::Context news_ctx = new_mail_context();
  SyncStats news;
  if (auto filters = newmail::has_filters(news_ctx, *account); filters && *filters) {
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
  if (auto noted = store::note_sync_result(store, account_id, outcome); !noted) return fail(noted.error());
  if (!pass) return fail(pass.error());

  SyncStats stats = std::move(*pass);
  if (auto acted = newmail::act_on_new_mail(news_ctx, *account, stats, quiet_now); !acted) return fail(acted.error());
  sync::add_news(stats, news);

  // Maintenance: each step catches up a little; none of them fails the sync.
  if (auto done = work_out_meanings(); !done)
    stats.errors.push_back(done.error().message());
  if (auto done = store::fill_some_facts(store, s.options.upkeep_batch, derived::facts_of); !done)
    stats.errors.push_back(done.error().message());
  if (auto done = store::fill_some_ways_out(store, s.options.upkeep_batch, derived::way_out_of); !done)
    stats.errors.push_back(done.error().message());
  if (auto done = store::fill_some_raw_text_bodies(store, s.options.upkeep_batch, derived::text_redone); !done)
    stats.errors.push_back(done.error().message());
  if (auto done = engine::recheck_link_warnings(store); !done) stats.errors.push_back(done.error().message());
  return stats;
}

Result<SyncStats> Engine::quick_check(const Account& account, bool quiet_now) {
  const pgp::Ring ring = engine::pgp_ring(state_->store, *state_->secrets, account.id);
  const newmail::Context ctx = new_mail_context();
  return sync::inbox_pass(
      state_->store, account, news_options(account), ring, [&] { return sync_connect(account); },
      sync::InboxPass::LookOnly,
      [&](SyncStats& news) { return newmail::act_on_new_mail(ctx, account, news, quiet_now); });
}

Result<SyncStats> Engine::full_pass(const Account& account) {
  const Store& store = state_->store;
  sync::Limits options = state_->options;
  if (options.cutoff == 0) {
    auto since = store::keep_since(store);
    if (!since) return fail(since.error());
    options.cutoff = *since;
  }
  auto paused = store::effective_setting(store, "download_paused");
  if (!paused) return fail(paused.error());
  if (*paused == "on") options.backfill_secs = 0;

  const pgp::Ring ring = engine::pgp_ring(state_->store, *state_->secrets, account.id);
  return sync::account_pass(
      store, account, options, ring, [&] { return sync_connect(account); }, backfill_clock());
}

Result<SyncStats> Engine::sync_inbox(std::int64_t account_id, bool quiet_now) {
  const Store& store = state_->store;
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  const pgp::Ring ring = engine::pgp_ring(store, *state_->secrets, account_id);
  const newmail::Context ctx = new_mail_context();
  return sync::inbox_pass(store, *account, news_options(*account), ring, [&] { return sync_connect(*account); },
                          sync::InboxPass::LookThenFolder,
                          [&](SyncStats& stats) { return newmail::act_on_new_mail(ctx, *account, stats, quiet_now); });
}

// ---------------------------------------------------------------- the IDLE watch

Engine& Engine::with_watch_round_for_testing(std::chrono::milliseconds round) {
  state_->watches.set_round(round);
  return *this;
}

bool Engine::has_mail_watch_for_testing(std::int64_t account_id) const {
  return state_->watches.is_watching(account_id);
}

void Engine::stop_mail_watch(std::int64_t account_id) { state_->watches.stop(account_id); }

Result<sync::WatchPair> Engine::mail_wait(std::int64_t account_id) {
  return state_->watches.wait(state_->store, account_id, [&] { return connect_account(account_id); });
}

}  // namespace velmio
