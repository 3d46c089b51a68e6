// Thread tags: the tags a conversation carries, and the packed text the store keeps them in.
//
// The helpers here are pure (no store); any thread may call them. Tag storage and the tag commands
// live with the store and the engine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velmio {

// One tag on a conversation; amount is the optional number the tag carries.
struct ThreadTag {
  std::int64_t tag_id = 0;
  std::optional<double> amount;
  bool operator==(const ThreadTag&) const = default;
};

namespace tags {

// Reads the packed tag column of a thread-list row: items "tag id:amount" joined by ",", the
// amount as the database writes a real number or empty when there is none. An item without ":" or
// whose id is not a whole number (optionally signed, within 64 bits) is skipped; an amount that is
// not a finite number reads as none. The result is sorted by tag id, keeping the first item of each
// id. None gives an empty list. Never fails.
std::vector<ThreadTag> unpack(std::optional<std::string_view> packed);

// The name a tag is stored under: white space runs collapsed to one space, none at the ends.
// Fails with CoreError::Invalid "Give the tag a name." when nothing is left and "Keep the name
// under 40 letters." above 40 characters.
[[nodiscard]] Result<std::string> clean_name(std::string_view name);

// One of "gray", "red", "orange", "yellow", "green", "teal", "blue", "purple", "pink", exactly;
// otherwise CoreError::Invalid "Pick one of the colours.".
[[nodiscard]] Result<std::string> clean_colour(std::string_view colour);

}  // namespace tags
}  // namespace velmio
