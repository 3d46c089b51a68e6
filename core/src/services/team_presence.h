// The team presence table: for each team, the presence revision of the newest change-feed page
// applied here and that page's presence notes (who is viewing or replying to which shared
// conversation). Only in memory: after a restart every revision is 0 again, so each team's first
// page replaces its rows. The team change feed writes it, the team views read it, and clearing a
// team away drops its entry. One mutex, held only for a lookup or a replacement. Any thread.
//
// It also hands out each team's turn to apply a change-feed page: a command's own fetch may
// overlap the long poll, and two pages of one team applied at the same moment could otherwise
// write an older state of an item after a newer one (each item's check and write are two store
// calls).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velmio {

struct PresenceRow {
  std::string thread_key;
  std::string kind;
  std::int64_t user_id = 0;
  bool operator==(const PresenceRow&) const = default;
};

class TeamPresence {
 public:
  // The team's revision; 0 when it has no entry.
  std::int64_t revision(std::int64_t team_id) const;
  // The team's rows, in page order; none without an entry.
  std::vector<PresenceRow> rows(std::int64_t team_id) const;
  // Offers one page's presence: the team's entry is made (revision 0, no rows) when missing; a
  // revision not below the entry's replaces all its rows, a lower one is ignored. True only when
  // the revision moved.
  bool offer(std::int64_t team_id, std::int64_t revision, std::vector<PresenceRow> rows);
  // Forgets the team.
  void drop(std::int64_t team_id);
  // The team's turn to apply a page, waited for while another page of the team is applied.
  [[nodiscard]] std::unique_lock<std::mutex> turn(std::int64_t team_id);

 private:
  mutable std::mutex mutex_;
  std::map<std::int64_t, std::pair<std::int64_t, std::vector<PresenceRow>>> teams_;  // guarded by mutex_
  std::map<std::int64_t, std::unique_ptr<std::mutex>> turns_;                         // guarded by mutex_
};

}  // namespace velmio
