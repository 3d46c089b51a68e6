// How the checks' score and reasons become the verdict stored for a message: the score kept in
// its range, the risk the user interface shows, and the reasons kept with that risk.
//
// Pure: no store, no failure; any thread may call.
#pragma once

#include <cstdint>
#include <vector>

#include "model/derived.h"

namespace velmio::spam {

// What the spam pass stores for one message.
struct Verdict {
  std::int64_t score = 0;
  std::int64_t risk = 0;  // 0 safe, 1 fraud warning, 2 spam
  std::vector<Reason> reasons;
  bool operator==(const Verdict&) const = default;
};

// The most a stranger's computed score is stored as: 100 stays the mark of a blocked sender.
inline constexpr std::int64_t kMostStrangerScore = 99;
// The most a known correspondent's score is stored as, below anything that reads as spam.
inline constexpr std::int64_t kMostCorrespondentScore = 34;
// A stranger's unclamped score from here on is spam.
inline constexpr std::int64_t kSpamScore = 70;

// The verdict of a computed score and the reasons in the order the checks found them. Risk 2 for
// a stranger (`known_correspondent` false) whose unclamped score is kSpamScore or more, keeping
// every reason; else risk 1 when some reason warns of fraud, keeping only those; else risk 0 with
// none. The score is clamped to 0..99 for a stranger and 0..34 for a correspondent.
Verdict settle(std::int64_t score, bool known_correspondent, std::vector<Reason> reasons);

}  // namespace velmio::spam
