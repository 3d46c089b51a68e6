// A cloud AI service that a test hands the engine (Host::paid_ai) or a pipeline step: it keeps
// every request it is given, in order, and answers each operation with its set reply (an empty
// record until a test sets one). Any thread.
#pragma once

#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "paid/paid.h"

namespace velmio::testing {

class RecordingPaidAi final : public PaidAi {
 public:
  using Request = std::variant<BriefRequest, AskRequest, SortRequest, SpamRequest>;

  Result<BriefAnswer> brief(BriefRequest request) const override { return note(std::move(request), brief_reply); }
  Result<AskAnswer> ask(AskRequest request) const override { return note(std::move(request), ask_reply); }
  Result<SortAnswer> sort(SortRequest request) const override { return note(std::move(request), sort_reply); }
  Result<SpamOpinion> spam(SpamRequest request) const override { return note(std::move(request), spam_reply); }

  std::vector<Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Set before the calls start.
  Result<BriefAnswer> brief_reply = BriefAnswer{};
  Result<AskAnswer> ask_reply = AskAnswer{};
  Result<SortAnswer> sort_reply = SortAnswer{};
  Result<SpamOpinion> spam_reply = SpamOpinion{};

 private:
  template <class R, class Reply>
  Result<Reply> note(R request, const Result<Reply>& reply) const {
    std::lock_guard lock(mutex_);
    requests_.emplace_back(std::move(request));
    return reply;
  }

  mutable std::mutex mutex_;
  mutable std::vector<Request> requests_;
};

}  // namespace velmio::testing
