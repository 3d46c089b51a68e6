// The AI sorter's rows and the stored quick replies.
//
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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
// One message's answer of an AI sorting round: its tab and label (save_ai_sort) and its group,
// line and due date (save_ai_priority).
struct AiSorted {
  std::int64_t message_id = 0;
  std::optional<std::string> category;
  std::optional<std::string> label;
  std::optional<std::string> group;
  std::string line;
  std::optional<std::int64_t> due;
};
// A round's answers in order, each with its message's checked mark, then the checked marks of
// the round's other messages (`checked`), all in one commit that waits for the disk: a paid
// answer is not asked for again on a guess, and one commit per write waited for the disk up to
// three times per message. The first store error ends the run: the messages before it keep
// their answers and marks, that one and the rest stay unchecked.
[[nodiscard]] Result<void> save_ai_round(const Store& store, std::span<const AiSorted> answers,
                                         std::span<const std::int64_t> checked);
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
