// The row readers, column lists and connection forms of store/accounts.h that only
// the store's own files use.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "store/accounts.h"
#include "store/db.h"
#include "store/store.h"

namespace velmio::store {

// Reads the 15 columns of kAccountColumns by position; a bad column fails the row (Db).
Account row_to_account(db::Row& r);
inline constexpr std::string_view kAccountColumns =
    "id, email, display_name, imap_host, imap_port, security, username, sync_id, smtp_host, smtp_port, "
    "smtp_security, signature, settings_updated_at, prefs_json, auth";
// The account ids listed in "inbox_order" on this connection, first occurrences only; empty
// when the row is missing or cannot be read.
std::vector<std::int64_t> chosen_order(db::Connection& conn);

// Sorts items stably by their account id's first place in the setting "inbox_order"; ids not
// listed keep their order after the listed ones. A missing or unreadable setting changes
// nothing and is not reported. `conn` is the connection the caller already holds.
template <class T, class IdOf>
void in_chosen_order(db::Connection& conn, std::vector<T>& items, IdOf id_of) {
  const std::vector<std::int64_t> order = chosen_order(conn);
  if (items.size() < 2 || order.empty()) return;
  auto rank = [&](std::int64_t id) {
    for (std::size_t i = 0; i < order.size(); ++i)
      if (order[i] == id) return i;
    return order.size();
  };
  std::stable_sort(items.begin(), items.end(),
                   [&](const T& a, const T& b) { return rank(id_of(a)) < rank(id_of(b)); });
}

}  // namespace velmio::store
