// Design note. A locked spell is a Round: the follower starts one watcher thread per account when
// it first sees the lock (and one for each account added later in the spell), and ends the round
// when it sees the lock gone. Ending sets the round's flag, wakes its sleepers and stops each
// account's IDLE round through the engine's watch service, so every watcher returns within a
// moment unless it is inside a sync, which ends on its own time limits. A watcher that is stopped
// by a newer wait of the same account (the page's, once it is back) answers with that wait's pair
// and then sees the round over.
#include "host/locked_watch.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "engine/engine.h"
#include "mailsync/sync.h"
#include "services/services.h"
#include "store/accounts.h"
#include "sync/watch.h"

namespace velmio::host {

struct LockedWatch::Round {
  std::atomic<bool> over{false};
  std::mutex mutex;
  std::condition_variable ended;                 // the round's end, and each watcher's
  int running = 0;                               // watchers not yet returned; guarded by mutex
  std::map<std::int64_t, std::thread> watchers;  // the follower's only
  // Per account: set while its watcher is in (or on its way into) an IDLE wait.
  std::map<std::int64_t, std::shared_ptr<std::atomic<bool>>> waiting;  // the map the follower's only
};

LockedWatch::LockedWatch(Engine& engine) : LockedWatch(engine, Timing{}) {}

LockedWatch::LockedWatch(Engine& engine, Timing timing) : engine_(engine), timing_(timing) {
  follower_ = std::thread([this] { follow(); });
}

LockedWatch::~LockedWatch() {
  {
    std::lock_guard hold(mutex_);
    closing_ = true;
  }
  woken_.notify_all();
  follower_.join();
}

void LockedWatch::wake() {
  {
    std::lock_guard hold(mutex_);
    poked_ = true;
  }
  woken_.notify_all();
}

void LockedWatch::follow() {
  std::unique_ptr<Round> round;
  for (;;) {
    {
      std::unique_lock hold(mutex_);
      woken_.wait_for(hold, timing_.check, [this] { return closing_ || poked_; });
      poked_ = false;
      if (closing_) break;
    }
    if (engine_.is_locked()) {
      if (!round) round = std::make_unique<Round>();
      start_missing(*round);
    } else if (round) {
      stop(*round);
      round.reset();
    }
  }
  if (round) stop(*round);
}

void LockedWatch::start_missing(Round& round) {
  auto accounts = store::list_accounts(engine_.store());
  if (!accounts) return;  // tried again at the next check
  for (const Account& account : *accounts) {
    if (round.watchers.contains(account.id)) continue;
    const std::int64_t id = account.id;
    {
      std::lock_guard hold(round.mutex);
      ++round.running;
    }
    auto waiting = std::make_shared<std::atomic<bool>>(false);
    round.waiting.emplace(id, waiting);
    round.watchers.emplace(id, std::thread([this, id, &round, waiting] {
      watch(id, round, *waiting);
      {
        std::lock_guard hold(round.mutex);
        --round.running;
      }
      round.ended.notify_all();
    }));
  }
}

void LockedWatch::stop(Round& round) {
  {
    std::lock_guard hold(round.mutex);
    round.over = true;
  }
  round.ended.notify_all();
  // A watcher that saw the round going on just before it ended may enter its wait just after the
  // stop: its IDLE round is stopped again until every watcher has returned. One inside a sync is
  // left to end it (stopping the account's watch then would stop the page's, once it is back).
  const Services s = engine_.services();
  for (;;) {
    for (auto& [id, waiting] : round.waiting)
      if (waiting->load()) s.watches.stop(id);
    std::unique_lock hold(round.mutex);
    if (round.ended.wait_for(hold, std::chrono::milliseconds(200), [&round] { return round.running == 0; })) break;
  }
  for (auto& [id, thread] : round.watchers) thread.join();
}

bool LockedWatch::sleep(Round& round, std::chrono::milliseconds d) {
  std::unique_lock hold(round.mutex);
  return !round.ended.wait_for(hold, d, [&round] { return round.over.load(); });
}

void LockedWatch::watch(std::int64_t account_id, Round& round, std::atomic<bool>& waiting) {
  const Services s = engine_.services();
  mailsync::State& state = engine_.sync_state();
  // Not quiet: what this finds is new mail, and new mail is told.
  auto look = [&] { (void)mailsync::sync_inbox(s, state, account_id, /*quiet_now=*/false); };
  // What came while the page's own watch was going away.
  look();
  std::chrono::milliseconds backoff{0};
  for (;;) {
    // Marked before the round is looked at: an end of the round after this look finds the mark.
    waiting = true;
    if (round.over) return;
    auto pair = mailsync::mail_wait(s, account_id);
    waiting = false;
    if (round.over) return;
    if (!pair) {
      // An account that needs signing in again waits for the user, as the page's loop does.
      const std::string code = pair.error().code();
      if (code == "auth" || code == "needs_signin") return;
      backoff = backoff.count() == 0 ? timing_.first_retry : std::min(backoff * 2, timing_.longest_retry);
      if (!sleep(round, backoff)) return;
      continue;
    }
    backoff = std::chrono::milliseconds(0);
    if (!pair->supported) {
      if (!sleep(round, timing_.look_every)) return;
      look();
    } else if (pair->changed) {
      look();
    }
  }
}

}  // namespace velmio::host
