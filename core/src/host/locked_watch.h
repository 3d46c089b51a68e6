// New mail while the app is locked. The page drives the mail work (the sync timer, one IMAP IDLE
// loop per account), but while the app is locked its frame is gone and the lock gate refuses its
// commands, so mail would wait unseen until the unlock. While the engine is locked this watch
// keeps every account's inbox under IDLE (or looks every minute where the server can't be
// watched) and syncs it when it changes, so new mail goes through the new-mail pipeline and raises
// its alert, which the shell shows in its locked form (no sender, no subject). It works beside the
// gate as the shell's own work, never as a page command, and leaves the accounts to the page as
// soon as the app is unlocked.
//
// What it does not do: the full sync, the back-fill and the due-work tick stay the page's; mail
// is synced here only as far as the inbox pass goes.
//
// Threads: one that follows the lock, and one per watched account while locked. Every failure is
// tried again later (an account that can't sign in is left until the next lock); nothing is
// reported but the alerts.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace velmio {
class Engine;
}  // namespace velmio

namespace velmio::host {

class LockedWatch {
 public:
  struct Timing {
    // How often the lock is looked at, besides each wake().
    std::chrono::milliseconds check{std::chrono::seconds(2)};
    // Where the inbox can't be watched (no IDLE, an inbox not known yet): one look this often.
    std::chrono::milliseconds look_every{std::chrono::seconds(60)};
    // After a failed wait: this long, doubled each time up to the longest (as the page waits).
    std::chrono::milliseconds first_retry{std::chrono::seconds(15)};
    std::chrono::milliseconds longest_retry{std::chrono::seconds(300)};
  };

  // Starts following the engine's lock; the engine must outlive the watch.
  explicit LockedWatch(Engine& engine);
  LockedWatch(Engine& engine, Timing timing);
  // Stops every watch (ending their IDLE rounds) and joins the threads; a sync in progress ends
  // first.
  ~LockedWatch();
  LockedWatch(const LockedWatch&) = delete;
  LockedWatch& operator=(const LockedWatch&) = delete;

  // The lock may have changed: look now rather than at the next check. Any thread; never blocks.
  void wake();

 private:
  struct Round;  // the watches of one locked spell
  void follow();
  void start_missing(Round& round);
  void stop(Round& round);
  void watch(std::int64_t account_id, Round& round, std::atomic<bool>& waiting);
  // Sleeps `d` unless the round ends first; false when it ended.
  bool sleep(Round& round, std::chrono::milliseconds d);

  Engine& engine_;
  const Timing timing_;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool closing_ = false;  // guarded by mutex_
  bool poked_ = false;    // guarded by mutex_
  std::thread follower_;
};

}  // namespace velmio::host
