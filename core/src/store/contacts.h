// Address suggestions: the correspondents of the stored mail and the saved people.
//
// Built ahead of the features that will use them, and not called yet: contact_domains.
#pragma once

#include <cstdint>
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
[[nodiscard]] Result<void> note_contacts(const Store& store, std::int64_t account_id);
[[nodiscard]] Result<std::set<std::string>> written_to(const Store& store);
[[nodiscard]] Result<std::set<std::string>> contact_domains(const Store& store);

}  // namespace velmio::store
