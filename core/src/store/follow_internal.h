// Store steps that taking in a received settings set runs inside its one transaction, on the
// caller's connection (they begin no transaction of their own). Each is defined in its owner's
// file next to the Store method that runs it alone; only the store's own files include this.
#pragma once

#include <span>
#include <string_view>

#include "base/error.h"
#include "model/marks.h"
#include "store/mail.h"

namespace velmio {
namespace db {
class Connection;
}

namespace store {

// The steps of Store::replace_marks (store_marks.cpp).
[[nodiscard]] Result<void> replace_marks(db::Connection& conn, std::span<const MarkCopy> marks);
// The step of Store::clear_screened_for (store_screen.cpp).
[[nodiscard]] Result<void> clear_screened_for(db::Connection& conn, std::string_view address);
// The steps of Store::merge_words and Store::clear_all_screened (store_spam.cpp).
[[nodiscard]] Result<void> merge_words(db::Connection& conn, std::span<const WordCount> words);
[[nodiscard]] Result<void> clear_all_screened(db::Connection& conn);
// The step of Store::set_sender_category (store_lists.cpp).
[[nodiscard]] Result<void> set_sender_category(db::Connection& conn, std::string_view address,
                                               std::string_view category);
// The step of Store::clear_avatars (store_settings.cpp).
[[nodiscard]] Result<void> clear_avatars(db::Connection& conn);

}  // namespace store
}  // namespace velmio
