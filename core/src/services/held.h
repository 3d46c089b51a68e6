// Ids held by one worker at a time, in memory: the drafts being sent, the follow-up runs a runner
// call works on, the accounts whose full sync runs. Taking an id that is already held fails, so of
// two overlapping calls only the first works on it. Locks itself; any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>

namespace velmio {

class HeldIds {
 public:
  // Holds the id; false when it was held already.
  bool take(std::int64_t id);
  // Lets the id go; an id not held is no error.
  void release(std::int64_t id);
  bool contains(std::int64_t id) const;

  // One id held from `take` until the holder goes, on every way out.
  class Hold {
   public:
    Hold(Hold&& other) noexcept;
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    ~Hold();

   private:
    friend class HeldIds;
    Hold(HeldIds* ids, std::int64_t id) : ids_(ids), id_(id) {}
    HeldIds* ids_;
    std::int64_t id_;
  };
  // None when the id is held already.
  std::optional<Hold> hold(std::int64_t id);

 private:
  mutable std::mutex mutex_;
  std::set<std::int64_t> ids_;  // guarded by mutex_
};

}  // namespace velmio
