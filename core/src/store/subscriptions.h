// The store's side of recurring payments: the user's layer in the settings row "subscriptions",
// changed one at a time, and the gathering of the candidate mail of the last 400 days that the
// payments are worked out from, with a process-wide cache of the mails' plain texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "store/store.h"
#include "subscriptions/layer.h"
#include "subscriptions/records.h"
#include "subscriptions/work_out.h"

namespace velmio::store {

// The layer; no row, or a row that does not read as a layer: an empty layer.
[[nodiscard]] Result<subscriptions::Saved> saved_subscriptions(const Store& store);
// Writes the whole layer into the row.
[[nodiscard]] Result<void> save_subscriptions(const Store& store, const subscriptions::Saved& saved);

// The changes of the layer. Each holds one process-wide lock around its read, change and write, so
// two changes at once both land. Before the first write over a row that does not read as a layer,
// its text is kept in the row "subscriptions.unreadable-<unix seconds>" and a line goes to standard
// error, so a damaged row never silently loses the user's entries.
[[nodiscard]] Result<std::string> add_subscription(const Store& store, std::string_view name, double amount,
                                                   std::string_view currency, subscriptions::Period period,
                                                   std::optional<std::int64_t> next);
[[nodiscard]] Result<void> edit_subscription(const Store& store, const std::string& key,
                                             const subscriptions::Change& change);
[[nodiscard]] Result<void> remove_subscription(const Store& store, const std::string& key);

// The candidate mail of the 400 days before `now`, oldest first, each with its plain text (the
// body's text, else the visible text of its HTML, cut to 8,000 characters; else the snippet).
// A failing query is the store's error, never a shorter list.
[[nodiscard]] Result<std::vector<subscriptions::Mail>> subscription_mail(const Store& store, std::int64_t now);
// The payments worked out from that mail with the layer laid over them.
[[nodiscard]] Result<subscriptions::Subscriptions> subscriptions(const Store& store, std::int64_t now);

// How many body queries the gathering has run in this process (each reads at most 500 bodies).
std::uint64_t subscription_body_queries();
// Empties the process-wide text cache, as a new process starts with it: the benchmark measures the
// first call of a session this way without starting a process for each run.
void forget_subscription_texts();

}  // namespace velmio::store
