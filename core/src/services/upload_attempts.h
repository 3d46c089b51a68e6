// The drafts' uploads to the server whose answer never came (in memory, for the engine's life).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace velmio {

// The Message-IDs of uploads whose APPEND got no answer: the server may have stored the copy, so
// the id is already queued as a leftover, and the retries of the same draft version reuse it so
// that one version adds at most one leftover row. Kept in memory only. Locks itself.
class UploadAttempts {
 public:
  // The id tried for this version of the draft, if its answer never came.
  std::optional<std::string> tried(std::int64_t draft_id, std::int64_t updated_at) const;
  void remember(std::int64_t draft_id, std::int64_t updated_at, std::string rfc_id);
  void forget(std::int64_t draft_id);

 private:
  struct Attempt {
    std::int64_t updated_at = 0;
    std::string rfc_id;
  };
  mutable std::mutex mutex_;
  std::map<std::int64_t, Attempt> attempts_;  // by draft id; guarded by mutex_
};


}  // namespace velmio
