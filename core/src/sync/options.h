// The engine's fixed sync limits, shared by the engine and the folder sync (which takes a copy per
// pass and must not depend on the engine itself).
#pragma once

#include <cstdint>

namespace velmio {

// The engine's fixed sync limits.
struct SyncOptions {
  std::uint64_t inbox_bodies = 200;    // wanted inbox bodies downloaded in one folder pass
  std::uint64_t folder_bodies = 25;    // the same for every other folder
  std::uint64_t body_days = 90;        // bodies are fetched for mail dated within this many days
  std::uint64_t backfill_secs = 20;    // time budget of the back-fill after a full sync; 0: none
  std::int64_t cutoff = 0;             // oldest mail kept; 0: each full sync takes keep_since()
  std::uint32_t first_look_inbox = 2000;
  std::uint32_t first_look_other = 500;
  std::uint32_t max_body_bytes = 5'000'000;  // largest message whose body a sync downloads
};

}  // namespace velmio
