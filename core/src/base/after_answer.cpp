#include "base/after_answer.h"

#include <exception>

namespace velmio::after_answer {

namespace {

thread_local Scope* t_current = nullptr;

}  // namespace

Scope::Scope(Log log) : log_(std::move(log)), outer_(t_current) { t_current = this; }

Scope::~Scope() {
  run();
  t_current = outer_;
}

void Scope::run() noexcept {
  // By index: work may queue more work, which grows the list while it runs.
  for (std::size_t i = 0; i < queued_.size(); ++i) {
    Item item = std::move(queued_[i]);
    std::string failure;
    try {
      if (auto done = item.work(); !done) failure = done.error().message();
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "it stopped unexpectedly";
    }
    if (failure.empty() || !log_) continue;
    try {
      log_("After an answer, " + item.what + " failed: " + failure + "\n");
    } catch (...) {
      // A log that can't write loses the line, never the worker.
    }
  }
  queued_.clear();
}

Result<void> queue(std::string_view what, Work work) {
  if (t_current == nullptr) return work();
  t_current->queued_.push_back({std::string(what), std::move(work)});
  return {};
}

}  // namespace velmio::after_answer
