// The emails outside AI apps asked to send and that wait for the user's answer, kept in memory
// only (nothing survives a restart), with the notifier the front end's long poll waits on.
//
// At most kMaxWaiting emails wait at once: a place is reserved under the list's lock before the
// draft is made, so calls that overlap can't leave more waiting. At most kMaxKept records are
// kept; only answered ones are removed to make room, oldest first. A record only moves from
// waiting to sent or declined, never back.
//
// The notifier keeps a single wake-up when nobody waits, and wakes one waiter. Waiting holds no
// lock of the list's.
//
// Threads: any, several at once; one mutex for the list, one for the notifier.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmio::mcp {

enum class SendState : std::uint8_t { Waiting, Sent, Declined };

// "waiting_for_approval", "sent", "declined".
std::string_view state_text(SendState state);

// One email an AI app asked to send.
struct McpSend {
  std::string id;  // the send id given to the AI app: 16 lower-case hex digits
  std::int64_t draft_id = 0;
  SendState state = SendState::Waiting;
};

class Sends {
 public:
  static constexpr std::size_t kMaxWaiting = 5;
  static constexpr std::size_t kMaxKept = 50;
  // How long mcp_send_next waits for an email when none waits.
  static constexpr std::chrono::milliseconds kLongestWait{60'000};

  // Takes one of the kMaxWaiting places (waiting and reserved together); false when none is free.
  [[nodiscard]] bool reserve();
  // Gives a reserved place back (its draft could not be made).
  void release();
  // Puts a waiting record in the reserved place, trims the list to kMaxKept and wakes a waiter.
  void add(std::string id, std::int64_t draft_id);

  // The state of the first record with that id; none when there is no such record.
  std::optional<SendState> state_of(std::string_view id) const;
  // The (id, draft id) of every waiting record, oldest first.
  std::vector<std::pair<std::string, std::int64_t>> waiting() const;
  // The draft of the record with that id while it waits.
  std::optional<std::int64_t> waiting_draft(std::string_view id) const;
  // Sets the state of the first record with that id when it still waits; false otherwise.
  bool answer(std::string_view id, SendState state);

  // Wakes one waiter, or keeps the wake-up for the next wait.
  void signal();
  // Waits until woken or `limit` has passed; true when woken (a kept wake-up counts at once).
  bool wait(std::chrono::milliseconds limit);
  // How long the long poll waits: kLongestWait unless a test shortened it.
  std::chrono::milliseconds longest_wait() const;
  void set_longest_wait_for_testing(std::chrono::milliseconds wait);

 private:
  std::size_t waiting_count() const;  // mutex_ held

  mutable std::mutex mutex_;
  std::vector<McpSend> list_;  // in the order added; guarded by mutex_
  std::size_t reserved_ = 0;   // places taken by drafts being made; guarded by mutex_
  std::chrono::milliseconds longest_wait_ = kLongestWait;  // guarded by mutex_

  std::mutex wake_mutex_;
  std::condition_variable wake_;
  bool woken_ = false;  // guarded by wake_mutex_
};

}  // namespace velmio::mcp
