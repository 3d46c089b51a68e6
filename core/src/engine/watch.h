// The pieces of the IMAP IDLE watch that the engine holds: the account's current watch, the
// channel through which a round hands its answer to the waiters it replaced, and the guard that
// takes a finished watch out of the map.
//
// Only one IDLE round per account runs at a time: every "mail_wait" starts a fresh watch and
// stops the older one, whose waiter then answers with the newer round's pair instead of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace velmio {

class StopSignal;  // imap.h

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

// The engine's map of account id -> current watch, behind a mutex that is only held to insert,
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

}  // namespace velmio
