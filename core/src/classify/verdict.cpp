// The risk rule of a spam verdict; see verdict.h.
#include "classify/verdict.h"

#include <algorithm>
#include <utility>

namespace velmio::spam {

Verdict settle(std::int64_t score, bool known_correspondent, std::vector<Reason> reasons) {
  Verdict v;
  v.score = std::clamp<std::int64_t>(score, 0, known_correspondent ? kMostCorrespondentScore : kMostStrangerScore);
  // A correspondent never gets risk 2: a score of 120 is stored as 34, and the scam reasons alone
  // decide between 0 and 1.
  if (!known_correspondent && score >= kSpamScore) {
    v.risk = 2;
    v.reasons = std::move(reasons);
    return v;
  }
  // A stranger at 55 without a scam reason keeps that score but ends with risk 0 and no reasons.
  std::erase_if(reasons, [](const Reason& r) { return !r.scam; });
  v.risk = reasons.empty() ? 0 : 1;
  v.reasons = std::move(reasons);
  return v;
}

}  // namespace velmio::spam
