// The writing-style profile of each account: a short description of how the user writes, either
// learned by the AI from the account's sent mail or written by the user (`edited`). At most one
// row per account; the row goes with its account (the table's foreign key).
//
// Each operation is one statement on the writer connection, under its lock. Any thread; Db on a
// store failure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/read.h"
#include "store/store.h"

namespace velmio::store {

struct StyleProfile {
  std::string text;
  std::int64_t made_at = 0;  // Unix seconds: when it was made or saved
  bool edited = false;       // the user's own words, never replaced behind their back
  bool operator==(const StyleProfile&) const = default;
};
// Its JSON: exactly "text", "made_at" and "edited".
const std::array<rd::Field<StyleProfile>, 3>& record_fields(StyleProfile*);
inline std::string_view record_name(StyleProfile*) { return "StyleProfile"; }

// The account's profile; none when no row is stored. A stored `edited` of any non-zero value
// reads as true.
[[nodiscard]] Result<std::optional<StyleProfile>> style_profile(const Store& store, std::int64_t account_id);
// Stores the account's profile, replacing the one stored. A missing account is refused by the
// foreign key (Db).
[[nodiscard]] Result<void> save_style_profile(const Store& store, std::int64_t account_id, std::string_view text,
                                              bool edited, std::int64_t made_at);
// Forgets the account's profile; no error when there is none.
[[nodiscard]] Result<void> forget_style_profile(const Store& store, std::int64_t account_id);

}  // namespace velmio::store
