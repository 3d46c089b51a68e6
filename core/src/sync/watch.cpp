// The IMAP IDLE watch behind the commands "mail_wait" and "mail_wait_stop".
//
// The front end keeps one "mail_wait" running per account and syncs the inbox when it answers
// "changed". Each wait runs one IDLE round on its own connection. A second wait for the same
// account starts a fresh round and stops the older one; the older caller then waits for the
// newer round's pair and answers with it, so at most one IDLE connection per account is open and
// every waiter of an account ends with the same answer.
#include "sync/watch.h"

#include "imap/connection.h"
#include "store/accounts.h"
#include "store/folders.h"
#include "store/store.h"

namespace velmio::sync {

// ---------------------------------------------------------------- the pieces

void WatchChannel::send(WatchPair pair) {
  {
    std::lock_guard lock(mutex_);
    if (!value_) value_ = pair;  // room for one value: the first answer is the round's
  }
  ready_.notify_all();
}

void WatchChannel::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  ready_.notify_all();
}

std::optional<WatchPair> WatchChannel::receive() const {
  std::unique_lock lock(mutex_);
  ready_.wait(lock, [&] { return value_.has_value() || closed_; });
  return value_;
}

std::optional<MailWatch> WatchMap::start(std::int64_t account_id, MailWatch watch) {
  std::lock_guard lock(mutex_);
  std::optional<MailWatch> older;
  if (auto it = watches_.find(account_id); it != watches_.end()) older = std::move(it->second);
  watches_[account_id] = std::move(watch);
  return older;
}

std::optional<MailWatch> WatchMap::find(std::int64_t account_id) const {
  std::lock_guard lock(mutex_);
  auto it = watches_.find(account_id);
  if (it == watches_.end()) return std::nullopt;
  return it->second;
}

std::optional<MailWatch> WatchMap::take(std::int64_t account_id) {
  std::lock_guard lock(mutex_);
  auto it = watches_.find(account_id);
  if (it == watches_.end()) return std::nullopt;
  MailWatch taken = std::move(it->second);
  watches_.erase(it);
  return taken;
}

void WatchMap::leave(std::int64_t account_id, const StopSignal* stop) {
  std::lock_guard lock(mutex_);
  auto it = watches_.find(account_id);
  if (it != watches_.end() && it->second.stop.get() == stop) watches_.erase(it);
}

// ---------------------------------------------------------------- the service

bool WatchService::is_watching(std::int64_t account_id) const { return watches_.find(account_id).has_value(); }

void WatchService::stop(std::int64_t account_id) {
  // The stop is fired after the map's lock is released (take() holds it only to remove).
  if (auto watch = watches_.take(account_id)) watch->stop->fire();
}

Result<WatchPair> WatchService::wait(const Store& store, std::int64_t account_id,
                                     const std::function<Result<ImapConnection>()>& connect) {
  auto account = store::account(store, account_id);
  if (!account) return fail(account.error());
  auto folders = store::list_folders(store, account_id);
  if (!folders) return fail(folders.error());
  const Folder* inbox = nullptr;
  for (const auto& f : *folders)
    if (f.role == "inbox") {
      inbox = &f;
      break;
    }
  // Nothing to watch: the front end falls back to its timer, and no connection is made.
  if (inbox == nullptr) return WatchPair{false, false};

  MailWatch watch{std::make_shared<StopSignal>(), std::make_shared<WatchChannel>()};
  if (auto older = watches_.start(account_id, watch)) {
    older->successor->set(watch.channel);
    older->stop->fire();
  }
  LeaveWatch leave(watches_, account_id, watch);

  auto round = [&]() -> Result<IdleOutcome> {
    if (watch.stop->fired()) return IdleOutcome::Stopped;
    auto session = connect();
    if (!session) return fail(session.error());
    if (watch.stop->fired()) return IdleOutcome::Stopped;  // replaced while connecting
    // What the last sync knew of the inbox. Its next UID only counts while the inbox has no
    // problem noted: a sync that failed there left it behind the server, and comparing with it
    // would answer "changed" on every round without ever waiting. A state or problem read that
    // fails leaves the round to IDLE, which misses nothing.
    std::optional<std::uint32_t> known_uid_next;
    if (auto state = store::folder_server_state(store, inbox->id); state && state->uid_next) {
      auto problem = store::folder_has_problem(store, inbox->id);
      if (problem && !*problem) known_uid_next = state->uid_next;
    }
    return std::move(*session).wait_for_change(inbox->path, known_uid_next, round_, *watch.stop);
  }();

  // A round replaced at any point (while connecting, or answering before it saw the stop) has
  // handed over: whatever it found itself, the newer round's pair is the answer. (The successor
  // is set before the stop fires.)
  if (watch.stop->fired() && watch.successor->get()) round = IdleOutcome::Stopped;

  if (!round) {
    // Waiters that handed over to this round hear "no change"; this caller gets the failure.
    watch.channel->send({true, false});
    return fail(round.error());
  }

  WatchPair pair;
  switch (*round) {
    case IdleOutcome::Changed: pair = {true, true}; break;
    case IdleOutcome::NoChange: pair = {true, false}; break;
    case IdleOutcome::NotSupported: pair = {false, false}; break;
    case IdleOutcome::Stopped: {
      // Replaced by a newer watch: answer with its pair. Stopped with nothing newer
      // ("mail_wait_stop", the account's removal): no change.
      if (auto next = watch.successor->get()) pair = next->receive().value_or(WatchPair{true, false});
      else pair = {true, false};
      break;
    }
  }
  watch.channel->send(pair);
  return pair;
}

}  // namespace velmio::sync
