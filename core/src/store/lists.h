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

// Where the previous page ended: its last row's place in the list order (pinned, sort date,
// account, then folder and key), so the next page starts right after it without reading the
// rows before. The values are those the row was listed with, not the row's state now: a row
// that changed meanwhile still marks the same place, so no row after it is passed over.
struct PageCursor {
  bool pinned = false;
  std::int64_t sort_date = 0;
  std::int64_t account_id = 0;
  std::int64_t folder_id = 0;
  std::string thread_id;  // as the row gives it: the conversation's id, or "msg:<id>" for a mail
};

// Whether a row of one folder's list sorts after the cursor (the same order page_keys uses).
[[nodiscard]] bool sorts_after(const ThreadSummary& row, const PageCursor& cursor, bool conversations);

// The keys of one page of a folder: pinned first, then newest (mail date or return time).
// Windows of 14 and 90 days back from the folder's newest mail keep large folders fast; the
// tab "needs_you" uses only its first window. With `after`, the page starts after that row (then
// skips `offset` more) and the windows count back from its date. Errors: a folder without a row (no-rows), or the
// database's. Reads on a reader.
[[nodiscard]] Result<std::vector<PageKey>> page_keys(const Store& store, std::int64_t folder_id, std::int64_t limit,
                                                     std::int64_t offset, bool conversations,
                                                     const std::optional<std::string>& tab, bool unread_only,
                                                     const std::optional<PageCursor>& after = std::nullopt);
// page_keys through fill_summaries, in page order; each row carries its sort date.
[[nodiscard]] Result<std::vector<ThreadSummary>> list_threads_filtered(const Store& store, std::int64_t folder_id,
                                                                       std::int64_t limit, std::int64_t offset,
                                                                       bool conversations,
                                                                       const std::optional<std::string>& tab,
                                                                       bool unread_only,
                                                                       const std::optional<PageCursor>& after = std::nullopt);
// One page merged across folders (the unified inbox): pinned, date, then account id; ties keep
// the folder order, then the key. `after` starts the page after that row, as page_keys does. The
// first failing folder ends the call.
[[nodiscard]] Result<std::vector<ThreadSummary>> list_across(const Store& store,
                                                             std::span<const std::int64_t> folder_ids,
                                                             std::int64_t limit, std::int64_t offset,
                                                             bool conversations, const std::optional<std::string>& tab,
                                                             bool unread_only,
                                                             const std::optional<PageCursor>& after = std::nullopt);
// list_across over the unified-inbox folders of `role` (all_inbox_folders).
[[nodiscard]] Result<std::vector<ThreadSummary>> list_all_filtered(const Store& store, std::string_view role,
                                                                   std::int64_t limit, std::int64_t offset,
                                                                   bool conversations,
                                                                   const std::optional<std::string>& tab,
                                                                   bool unread_only,
                                                                   const std::optional<PageCursor>& after = std::nullopt);
// Unread conversations (or mails) per tab: "general", "good_to_know", "newsletters",
// "promotions", "rest"; a conversation that needs the user counts under its category tab only.
[[nodiscard]] Result<std::map<std::string, std::int64_t>> tab_counts(const Store& store, std::int64_t folder_id,
                                                                     bool conversations);
// The user's choice of tab for a message (remembered: sort_into_tab leaves it alone).
[[nodiscard]] Result<void> choose_tab(const Store& store, std::int64_t message_id, std::string_view category);
// A tab chosen by sorting; changes nothing once the user chose one.
[[nodiscard]] Result<void> sort_into_tab(const Store& store, std::int64_t message_id, std::string_view category);
struct TabSort {
  std::int64_t message_id = 0;
  std::string category;
};
// A pass's tab sorts in one commit (sort_into_tab each): one commit per message waited for the
// disk once per new message, most of a first sync's flushes.
[[nodiscard]] Result<void> sort_into_tabs(const Store& store, std::span<const TabSort> sorts);
// Every message of a sender (trimmed, lower-cased address) into a tab, chosen ones included.
[[nodiscard]] Result<void> set_sender_category(const Store& store, std::string_view address, std::string_view category);

}  // namespace velmio::store
