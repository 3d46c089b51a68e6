#include "services/team_presence.h"

namespace velmio {

std::int64_t TeamPresence::revision(std::int64_t team_id) const {
  std::lock_guard lock(mutex_);
  auto it = teams_.find(team_id);
  return it == teams_.end() ? 0 : it->second.first;
}

std::vector<PresenceRow> TeamPresence::rows(std::int64_t team_id) const {
  std::lock_guard lock(mutex_);
  auto it = teams_.find(team_id);
  return it == teams_.end() ? std::vector<PresenceRow>{} : it->second.second;
}

bool TeamPresence::offer(std::int64_t team_id, std::int64_t revision, std::vector<PresenceRow> rows) {
  std::lock_guard lock(mutex_);
  auto& entry = teams_[team_id];
  // Two fetches of one team may overlap: an older page arriving last never undoes a newer one.
  if (revision < entry.first) return false;
  const bool moved = revision != entry.first;
  entry.first = revision;
  entry.second = std::move(rows);
  return moved;
}

std::unique_lock<std::mutex> TeamPresence::turn(std::int64_t team_id) {
  std::mutex* team = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto& slot = turns_[team_id];
    if (!slot) slot = std::make_unique<std::mutex>();
    team = slot.get();  // kept for the table's life: a team's turn outlives its entry
  }
  return std::unique_lock<std::mutex>(*team);
}

void TeamPresence::drop(std::int64_t team_id) {
  std::lock_guard lock(mutex_);
  teams_.erase(team_id);
}

}  // namespace velmio
