// The connection forms of store/lists.h, for the store's own files that compose them
// inside their own transaction.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "model/marks.h"
#include "store/mail.h"
#include "store/lists.h"

namespace velmio::store {

// The statement of store::tab_counts: one row of flags per counted group, ?1 the folder.
[[nodiscard]] std::string tab_counts_sql(bool conversations);
// The newest mail date of folder ?1, from which page_keys counts its windows back.
inline constexpr std::string_view kNewestInFolderSql = "SELECT MAX(date) FROM messages WHERE folder_id = ?1";

// The step of store::set_sender_category (lists.cpp).
[[nodiscard]] Result<void> set_sender_category(db::Connection& conn, std::string_view address,
                                               std::string_view category);

}  // namespace velmio::store
