// The AI sorter's rows and the stored quick replies.
//
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/mail.h"
#include "store/store.h"

namespace velmio::store {

// Unread new inbox mail judged below spam that the AI sorter has not seen, newest first.
[[nodiscard]] Result<std::vector<MailToCheck>> mail_to_sort(const Store& store, std::int64_t account_id,
                                                            std::int64_t limit);
// The same, with only_unsure only mail whose priority is unsure or "needs_you".
[[nodiscard]] Result<std::vector<MailToCheck>> mail_to_sort(const Store& store, std::int64_t account_id,
                                                            std::int64_t limit, bool only_unsure);
// A tab the user chose stays; the label is always replaced (none clears it).
[[nodiscard]] Result<void> save_ai_sort(const Store& store, std::int64_t message_id,
                                        const std::optional<std::string>& category,
                                        const std::optional<std::string>& label);
[[nodiscard]] Result<void> mark_ai_checked(const Store& store, std::int64_t message_id);
struct MassMail {
  std::int64_t id = 0;
  std::string from_addr;
  std::string subject;
  bool operator==(const MassMail&) const = default;
};
[[nodiscard]] Result<std::vector<MassMail>> mass_mail_to_sort(const Store& store, std::int64_t account_id);
// None when none are stored (or the stored text is unreadable); an empty list is an answer.
[[nodiscard]] Result<std::optional<std::vector<std::string>>> quick_replies(const Store& store,
                                                                            std::int64_t message_id);
[[nodiscard]] Result<void> save_quick_replies(const Store& store, std::int64_t message_id,
                                              const std::vector<std::string>& replies);
// Recent inbox mail that needs the user, still the newest of its conversation, not from the
// account itself and without stored replies; newest first.
[[nodiscard]] Result<std::vector<std::int64_t>> mail_needing_quick_replies(const Store& store, std::int64_t account_id,
                                                                           std::int64_t limit);
// The same as seen at `now` (Unix seconds) instead of the database's clock.
[[nodiscard]] Result<std::vector<std::int64_t>> mail_needing_quick_replies_at(const Store& store,
                                                                              std::int64_t account_id,
                                                                              std::int64_t limit, std::int64_t now);

}  // namespace velmio::store
