// What a new-mail notification reads about one message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/store.h"

namespace velmio::store {

// One new message as the notification choice sees it.
struct AlertFacts {
  std::optional<std::int64_t> spam_score;  // none without a verdict
  std::int64_t spam_risk = 0;              // 0 clean, 1 suspicious, 2 likely spam
  bool muted = false;                      // its conversation is muted
  bool screened = false;                   // held back by the screener
  bool needs_you = false;
  std::string preview;                     // the stored snippet
  bool operator==(const AlertFacts&) const = default;
};
// The facts of the account's inbox copy of the message with this key (any copy when none lies
// in the inbox); none when no such message is stored.
[[nodiscard]] Result<std::optional<AlertFacts>> alert_facts(const Store& store, std::int64_t account_id,
                                                            std::string_view message_key);

}  // namespace velmio::store
