// The IMAP IDLE watch of the accounts' inboxes: the service that runs one IDLE round per wait
// (WatchService), and its pieces: the account's current watch, the channel through which a round
// hands its answer to the waiters it replaced, and the guard that takes a finished watch out of
// the map.
//
// Only one IDLE round per account runs at a time: every wait starts a fresh watch and stops the
// older one, whose waiter then answers with the newer round's pair instead of its own. The
// service reaches the server through the caller's `connect`, so credentials stay with the caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <functional>

#include "base/error.h"

namespace velmio {
class ImapConnection;  // imap/connection.h
class StopSignal;      // imap/connection.h
class Store;           // store/store.h
}  // namespace velmio

namespace velmio::sync {

// The answer of one watch round: {"supported": ..., "changed": ...}.
struct WatchPair {
  bool supported = true;
  bool changed = false;
  bool operator==(const WatchPair&) const = default;
};

// A broadcast with room for one value: every reader, also one that comes after the send, gets
// the value; a channel closed without a value answers none. Any thread.
class WatchChannel {
 public:
  void send(WatchPair pair);
  // Ends the channel; a value already sent stays readable.
  void close();
  // Blocks until a value was sent (that value) or the channel was closed without one (none).
  std::optional<WatchPair> receive() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable ready_;
  std::optional<WatchPair> value_;  // guarded by mutex_
  bool closed_ = false;             // guarded by mutex_
};

// Where a replaced watch finds the channel of the watch that replaced it: set by the newer one
// before it fires the older one's stop, so the older can wait for that answer even when the
// newer has already finished and left the map. Any thread.
class WatchSuccessor {
 public:
  void set(std::shared_ptr<WatchChannel> channel) {
    std::lock_guard lock(mutex_);
    channel_ = std::move(channel);
  }
  std::shared_ptr<WatchChannel> get() const {
    std::lock_guard lock(mutex_);
    return channel_;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<WatchChannel> channel_;  // guarded by mutex_
};

// One account's watch: its stop signal (whose address is the watch's identity), its channel and
// where the watch that replaces it leaves its channel.
struct MailWatch {
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<WatchChannel> channel;
  std::shared_ptr<WatchSuccessor> successor = std::make_shared<WatchSuccessor>();
};

// The map of account id -> current watch, behind a mutex that is only held to insert,
// look up or remove an entry (never across a wait).
class WatchMap {
 public:
  // Makes `watch` the account's current watch; returns the watch it replaced, if any.
  std::optional<MailWatch> start(std::int64_t account_id, MailWatch watch);
  std::optional<MailWatch> find(std::int64_t account_id) const;
  // Removes and returns the account's watch, whichever it is.
  std::optional<MailWatch> take(std::int64_t account_id);
  // Removes the account's entry only while it is still the watch with this stop signal, so an
  // older watch finishing late never removes a newer one.
  void leave(std::int64_t account_id, const StopSignal* stop);

 private:
  mutable std::mutex mutex_;
  std::map<std::int64_t, MailWatch> watches_;  // guarded by mutex_
};

// Held by the call that runs a watch: when it goes, on every way out, the watch leaves the map
// (if it is still the account's current one) and its channel is closed, so nobody waits on a
// watch that will never answer.
class LeaveWatch {
 public:
  LeaveWatch(WatchMap& map, std::int64_t account_id, MailWatch watch)
      : map_(map), account_id_(account_id), watch_(std::move(watch)) {}
  ~LeaveWatch() {
    map_.leave(account_id_, watch_.stop.get());
    watch_.channel->close();
  }
  LeaveWatch(const LeaveWatch&) = delete;
  LeaveWatch& operator=(const LeaveWatch&) = delete;

 private:
  WatchMap& map_;
  std::int64_t account_id_;
  MailWatch watch_;
};

// The watches of every account: the map of running watches and the length of a round. Any
// thread may call wait and stop, several at once; set_round only before the service is shared.
class WatchService {
 public:
  // Waits, one IDLE round at most, until the account's stored inbox changes on the server, on a
  // session from `connect` made for this round; gives {supported, changed}. A newer wait for the
  // same account stops this round, which then gives the newer round's pair. An account without
  // a stored inbox gives {false, false} at once, without connecting. Fails with the account's or
  // folders' read error, or the round's own (connection, IDLE); the waiters this round replaced
  // then get "no change".
  [[nodiscard]] Result<WatchPair> wait(const Store& store, std::int64_t account_id,
                                       const std::function<Result<ImapConnection>()>& connect);
  // Ends the account's running watch at once (its waiter answers no change).
  void stop(std::int64_t account_id);
  // Whether the account has a watch in the map right now.
  bool is_watching(std::int64_t account_id) const;
  // The length of one IDLE round (540 s unless set).
  void set_round(std::chrono::milliseconds round) { round_ = round; }

 private:
  WatchMap watches_;  // account id -> its current watch; locks itself
  std::chrono::milliseconds round_{std::chrono::seconds(540)};  // set before the service is shared
};

}  // namespace velmio::sync
