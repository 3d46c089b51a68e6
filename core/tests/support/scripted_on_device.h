// A scripted on-device model that a test hands the engine (Host::on_device): the state a test
// wants, and per request the next answer of its list (a text, a fenced text or a model failure;
// "{}" once the list is used up), or the test's own script, which may also throw to play a call
// that dies. A test can hold the next call at a latch until it lets it go, and read the requests
// so far and the most calls that ran at once. Calls arrive on threads of their own; everything
// sits behind one mutex.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "on_device/on_device.h"

namespace velmio::testing {

class ScriptedOnDevice final : public OnDeviceAi {
 public:
  struct Request {
    std::string system;
    std::string prompt;
    std::string schema;
  };
  using Script = std::function<OnDeviceAnswer(const Request&)>;

  explicit ScriptedOnDevice(std::uint8_t state = on_device::kReady) : state_(state) {}

  void set_state(std::uint8_t state) {
    const std::lock_guard lock(mutex_);
    state_ = state;
  }
  void answer_with(std::vector<OnDeviceAnswer> answers) {
    const std::lock_guard lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
  }
  void set_script(Script script) {
    const std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  // The next call to start waits at the latch until release().
  void hold_next() {
    const std::lock_guard lock(mutex_);
    hold_next_ = true;
  }
  void release() {
    {
      const std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }
  // Waits until `n` calls have started / ended.
  void wait_until_started(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return requests_.size() >= n; });
  }
  void wait_until_ended(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_ >= n; });
  }
  std::vector<Request> requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
  }
  std::size_t most_at_once() const {
    const std::lock_guard lock(mutex_);
    return most_at_once_;
  }

  std::uint8_t state() override {
    const std::lock_guard lock(mutex_);
    return state_;
  }

  OnDeviceAnswer ask(const std::string& system, const std::string& prompt, const std::string& schema) override {
    Request request{system, prompt, schema};
    Script script;
    OnDeviceAnswer answer = std::string("{}");
    {
      std::unique_lock lock(mutex_);
      requests_.push_back(request);
      ++running_;
      most_at_once_ = std::max(most_at_once_, running_);
      changed_.notify_all();
      if (hold_next_) {
        hold_next_ = false;
        changed_.wait(lock, [&] { return released_; });
      }
      script = script_;
      if (!script && !answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
      }
    }
    struct Ending {
      ScriptedOnDevice& model;
      ~Ending() {
        {
          const std::lock_guard lock(model.mutex_);
          --model.running_;
          ++model.ended_;
        }
        model.changed_.notify_all();
      }
    } ending{*this};
    return script ? script(request) : answer;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint8_t state_;                   // guarded by mutex_
  std::deque<OnDeviceAnswer> answers_;   // guarded by mutex_
  Script script_;                        // guarded by mutex_
  bool hold_next_ = false;               // guarded by mutex_
  bool released_ = false;                // guarded by mutex_
  std::vector<Request> requests_;        // guarded by mutex_
  std::size_t running_ = 0;              // guarded by mutex_
  std::size_t most_at_once_ = 0;         // guarded by mutex_
  std::size_t ended_ = 0;                // guarded by mutex_
};

}  // namespace velmio::testing
