// What this computer keeps of a mail account besides the rows its deletion cascades to, and its
// removal, for every way an account leaves this computer (removed by the person, or a team's
// shared inbox that is gone).
#pragma once

#include <cstdint>

#include "base/error.h"

namespace velmio {

struct Services;

// Removes, in this order: the attachment folders of the account's drafts (a folder that cannot go
// stays behind), its cached access token unless the token cache is busy at once, its secret, its
// OpenPGP key and its cached AI summaries. The first failure is returned and the rest stays; the
// account's row is the caller's to delete. Account ids are reused once the highest is deleted, so
// nothing here may outlive the account under its id.
[[nodiscard]] Result<void> forget_account_leftovers(const Services& s, std::int64_t account_id);

}  // namespace velmio
