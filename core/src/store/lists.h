// Pages of a folder's conversations or mail, the unified inbox, and the tabs.
//
// Built ahead of the features that will use them, and not called yet: choose_tab.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "store/store.h"
#include "store/threads.h"
#include "store/lists_internal.h"

namespace velmio::store {

// The keys of one page of a folder: pinned first, then newest (mail date or return time).
// Windows of 14 and 90 days back from the folder's newest mail keep large folders fast; the
// tab "needs_you" uses only its first window. Errors: a folder without a row (no-rows), or the
// database's. Reads on a reader.
[[nodiscard]] Result<std::vector<PageKey>> page_keys(const Store& store, std::int64_t folder_id, std::int64_t limit,
                                                     std::int64_t offset, bool conversations,
                                                     const std::optional<std::string>& tab, bool unread_only);
// page_keys through fill_summaries, in page order.
[[nodiscard]] Result<std::vector<ThreadSummary>> list_threads_filtered(const Store& store, std::int64_t folder_id,
                                                                       std::int64_t limit, std::int64_t offset,
                                                                       bool conversations,
                                                                       const std::optional<std::string>& tab,
                                                                       bool unread_only);
// One page merged across folders (the unified inbox): pinned, date, then account id; ties keep
// the folder order. The first failing folder ends the call.
[[nodiscard]] Result<std::vector<ThreadSummary>> list_across(const Store& store,
                                                             std::span<const std::int64_t> folder_ids,
                                                             std::int64_t limit, std::int64_t offset,
                                                             bool conversations, const std::optional<std::string>& tab,
                                                             bool unread_only);
// list_across over the unified-inbox folders of `role` (all_inbox_folders).
[[nodiscard]] Result<std::vector<ThreadSummary>> list_all_filtered(const Store& store, std::string_view role,
                                                                   std::int64_t limit, std::int64_t offset,
                                                                   bool conversations,
                                                                   const std::optional<std::string>& tab,
                                                                   bool unread_only);
// Unread conversations (or mails) per tab: "general", "good_to_know", "newsletters",
// "promotions", "rest"; a conversation that needs the user counts under its category tab only.
[[nodiscard]] Result<std::map<std::string, std::int64_t>> tab_counts(const Store& store, std::int64_t folder_id,
                                                                     bool conversations);
// The user's choice of tab for a message (remembered: sort_into_tab leaves it alone).
[[nodiscard]] Result<void> choose_tab(const Store& store, std::int64_t message_id, std::string_view category);
// A tab chosen by sorting; changes nothing once the user chose one.
[[nodiscard]] Result<void> sort_into_tab(const Store& store, std::int64_t message_id, std::string_view category);
// Every message of a sender (trimmed, lower-cased address) into a tab, chosen ones included.
[[nodiscard]] Result<void> set_sender_category(const Store& store, std::string_view address, std::string_view category);

}  // namespace velmio::store
