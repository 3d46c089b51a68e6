// The user's tags and their places on conversations: the statements on tables tags and
// thread_tags. Every operation takes the writer for its statements.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "model/read.h"
#include "model/tags.h"
#include "store/store.h"

namespace velmio::store {

// One tag as the tag list shows it; `count` is its places over all accounts.
struct Tag {
  std::int64_t id = 0;
  std::string name;
  std::string colour;
  std::int64_t count = 0;
  bool operator==(const Tag&) const = default;
};
// {"id", "name", "colour", "count"}.
const std::array<rd::Field<Tag>, 4>& record_fields(Tag*);
inline std::string_view record_name(Tag*) { return "Tag"; }

inline constexpr std::int64_t kMaxTags = 200;
inline constexpr std::int64_t kMaxTagged = 500;

// Creates a tag (no id) or renames and recolours one. The name and colour are cleaned first
// (tags::clean_name, tags::clean_colour); then, holding the writer, a name another tag has
// (ignoring case) is Invalid "There's already a tag called {name}.", a new tag past 200 is
// Invalid "You can have up to 200 tags.", an id no longer stored is NotFound "That tag is gone.".
// Answers the saved tag as list_tags reads it once the writer is released.
[[nodiscard]] Result<Tag> save_tag(const Store& store, std::optional<std::int64_t> id, std::string_view name,
                                   std::string_view colour);
// Deletes the tag and, through the foreign key, every place of it. An unknown id is no error.
[[nodiscard]] Result<void> delete_tag(const Store& store, std::int64_t id);
// Every tag, by name ignoring case.
[[nodiscard]] Result<std::vector<Tag>> list_tags(const Store& store);
// The conversation's places, by tag id.
[[nodiscard]] Result<std::vector<ThreadTag>> thread_tags(const Store& store, std::int64_t account_id,
                                                         std::string_view thread_id);
// Puts the tag on the conversation (or replaces its amount, keeping the first tagging time) or
// takes it off; taking off a tag not there is no error. Putting on refuses a non-finite amount
// (Invalid "That amount isn't a number.") and a tag not stored (NotFound "That tag is gone.").
[[nodiscard]] Result<void> set_thread_tag(const Store& store, std::int64_t account_id, std::string_view thread_id,
                                          std::int64_t tag_id, bool on, std::optional<double> amount);
// The (account id, thread id) pairs carrying the tag, most recently tagged first, at most 500.
[[nodiscard]] Result<std::vector<std::pair<std::int64_t, std::string>>> tagged(const Store& store,
                                                                              std::int64_t tag_id);

}  // namespace velmio::store
