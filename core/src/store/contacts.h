// Address suggestions: the correspondents of the stored mail and the saved people.
//
// Built ahead of the features that will use them, and not called yet: contact_domains.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "store/people.h"
#include "store/store.h"

namespace velmio::store {

// Address suggestions: matching saved people first, then the account's correspondents, most
// frequent first, at most `limit` in all, each address once.
[[nodiscard]] Result<std::vector<Contact>> contacts(const Store& store, std::int64_t account_id, std::string_view typed,
                                                    std::int64_t limit);
// The correspondents of the account whose name or address holds `query` (lower-cased).
[[nodiscard]] Result<std::vector<Contact>> mail_contacts(const Store& store, std::int64_t account_id,
                                                         std::string_view query, std::int64_t row_limit);
// Learns the To addresses of the account's sent mail.
// The conversations exchanged with a set of addresses (case ignored), newest first, at most 500:
// mail from them that is not held back and not in junk, trash, sent or drafts, and sent mail
// whose To or Cc holds one of them; only one account's when `account_id` is given.
[[nodiscard]] Result<std::vector<ThreadSummary>> mail_with(const Store& store, std::optional<std::int64_t> account_id,
                                                           std::span<const std::string> addresses);
[[nodiscard]] Result<void> note_contacts(const Store& store, std::int64_t account_id);
[[nodiscard]] Result<std::set<std::string>> written_to(const Store& store);
[[nodiscard]] Result<std::set<std::string>> contact_domains(const Store& store);

}  // namespace velmio::store
