// The newsletter list's rows from stored mail: per account and sender, the newest message that
// offers a way out of its mailing list.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/read.h"
#include "model/rules.h"
#include "store/store.h"

namespace velmio::store {

// One row of the newsletter list.
struct Newsletter {
  std::string address;  // the sender, lower-cased
  std::string name;
  std::int64_t account_id = 0;
  std::int64_t folder_id = 0;  // of the newest message; 0 for a row made from a Left alone
  std::int64_t threads = 0;
  std::int64_t last_date = 0;
  std::string subject;
  std::optional<std::int64_t> message_id;  // the message to leave the list with
  std::string how;                         // newsletters::way_out_kind of its way out; "" without one
  std::optional<Left> left;
  bool still_sending = false;  // left, and mail came more than 14 days after
  bool operator==(const Newsletter&) const = default;
};
const std::array<rd::Field<Newsletter>, 11>& record_fields(Newsletter*);
inline std::string_view record_name(Newsletter*) { return "Newsletter"; }

// Per account and sender (case ignored) the newest message with a way out that is not held for
// the screener and lies outside junk, trash, sent and drafts, kept only when it has no risky
// verdict and is not from one of the user's own accounts; newest first, "left" empty.
[[nodiscard]] Result<std::vector<Newsletter>> newsletter_rows(const Store& store);

}  // namespace velmio::store
