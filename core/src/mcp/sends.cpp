// The emails waiting for the user's answer.
#include "mcp/sends.h"

#include <algorithm>

namespace velmio::mcp {

// Follows each requested send from a reserved place to the user's answer. A caller takes a place
// with reserve(), makes the draft, then calls add(), or release() if that failed. add() wakes a
// thread in wait(), which can then read waiting(), and answer() settles the record. The list and
// the wake-up flag have separate mutexes that are never held together.
std::string_view state_text(SendState state) {
  switch (state) {
    case SendState::Waiting: return "waiting_for_approval";
    case SendState::Sent: return "sent";
    case SendState::Declined: return "declined";
  }
  return "not_sent";
}

// Takes no lock itself: reserve() already holds mutex_, and locking it twice would be undefined
// behaviour.
std::size_t Sends::waiting_count() const {
  return static_cast<std::size_t>(
      std::count_if(list_.begin(), list_.end(), [](const McpSend& s) { return s.state == SendState::Waiting; }));
}

bool Sends::reserve() {
  std::lock_guard lock(mutex_);
  // Three waiting and two reserved make 5, so a sixth caller is turned away.
  if (waiting_count() + reserved_ >= kMaxWaiting) return false;
  ++reserved_;
  return true;
}

void Sends::release() {
  std::lock_guard lock(mutex_);
  // The count is unsigned: going below 0 would wrap to a huge number and block later reservations.
  if (reserved_ > 0) --reserved_;
}

void Sends::add(std::string id, std::int64_t draft_id) {
  {
    std::lock_guard lock(mutex_);
    // The reservation becomes a record under one lock, so no overlapping reserve() sees the place
    // as free.
    if (reserved_ > 0) --reserved_;
    list_.push_back(McpSend{std::move(id), draft_id, SendState::Waiting});
    // Room is made from the answered records only, oldest first; waiting ones always stay.
    std::size_t over = list_.size() > kMaxKept ? list_.size() - kMaxKept : 0;
    // With 51 records one is over, and the oldest answered one goes; erase returns the next
    // position, so only the other branch steps.
    for (auto it = list_.begin(); over > 0 && it != list_.end();) {
      if (it->state != SendState::Waiting) {
        it = list_.erase(it);
        --over;
      } else {
        ++it;
      }
    }
  }
  // Called after mutex_ is released, with the record already in the list for the woken thread.
  signal();
}

std::optional<SendState> Sends::state_of(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(list_.begin(), list_.end(), [&](const McpSend& s) { return s.id == id; });
  if (it == list_.end()) return std::nullopt;
  return it->state;
}

std::vector<std::pair<std::string, std::int64_t>> Sends::waiting() const {
  std::lock_guard lock(mutex_);
  std::vector<std::pair<std::string, std::int64_t>> out;
  for (const McpSend& s : list_) {
    if (s.state == SendState::Waiting) out.emplace_back(s.id, s.draft_id);
  }
  return out;
}

std::optional<std::int64_t> Sends::waiting_draft(std::string_view id) const {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(list_.begin(), list_.end(),
                               [&](const McpSend& s) { return s.id == id && s.state == SendState::Waiting; });
  if (it == list_.end()) return std::nullopt;
  return it->draft_id;
}

bool Sends::answer(std::string_view id, SendState state) {
  std::lock_guard lock(mutex_);
  const auto it = std::find_if(list_.begin(), list_.end(), [&](const McpSend& s) { return s.id == id; });
  // A second answer to the same id changes nothing and returns false.
  if (it == list_.end() || it->state != SendState::Waiting) return false;
  it->state = state;
  return true;
}

void Sends::signal() {
  {
    std::lock_guard lock(wake_mutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

bool Sends::wait(std::chrono::milliseconds limit) {
  std::unique_lock lock(wake_mutex_);
  // The flag is tested before sleeping and after each wake-up, so an earlier signal counts and a
  // spurious wake-up doesn't.
  const bool woken = wake_.wait_for(lock, limit, [this] { return woken_; });
  woken_ = false;
  return woken;
}

std::chrono::milliseconds Sends::longest_wait() const {
  std::lock_guard lock(mutex_);
  return longest_wait_;
}

void Sends::set_longest_wait_for_testing(std::chrono::milliseconds wait) {
  std::lock_guard lock(mutex_);
  longest_wait_ = wait;
}

}  // namespace velmio::mcp
