// The tag commands: the tag list, saving and deleting tags, putting tags on conversations and the
// conversations of one tag. Their argument records, the field tables (commands.cpp) and the
// handlers.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/model.h"
#include "model/read.h"
#include "store/tags.h"

namespace velmio {

struct Services;

// A tag to save: no id makes a new one. In array form all three elements are given, the id as
// null for a new tag.
struct TagArg {
  std::optional<std::int64_t> id;
  std::string name;
  std::string colour;
};

struct TagIdArg {
  std::int64_t tag_id = 0;
};

// A tag put on (or taken off) a conversation; `thread_id` may be a "msg:" key of the account.
struct ThreadTagArg {
  std::int64_t account_id = 0;
  std::string thread_id;
  std::int64_t tag_id = 0;
  bool on = false;
  std::optional<double> amount;
};

// The answer of "tag_delete": {"deleted": true}, also for a tag that was not there.
struct TagDeleted {
  bool deleted = true;
};

const std::array<rd::Field<TagArg>, 3>& record_fields(TagArg*);
const std::array<rd::Field<TagIdArg>, 1>& record_fields(TagIdArg*);
const std::array<rd::Field<ThreadTagArg>, 5>& record_fields(ThreadTagArg*);
const std::array<rd::Field<TagDeleted>, 1>& record_fields(TagDeleted*);

inline std::string_view record_name(TagArg*) { return "TagArg"; }
inline std::string_view record_name(TagIdArg*) { return "TagIdArg"; }
inline std::string_view record_name(ThreadTagArg*) { return "ThreadTagArg"; }
inline std::string_view record_name(TagDeleted*) { return "TagDeleted"; }

namespace tags::cmd {

Result<std::vector<store::Tag>> tags_list(const Services& s);
Result<store::Tag> tag_save(const Services& s, TagArg a);
Result<TagDeleted> tag_delete(const Services& s, TagIdArg a);
// Puts the tag on the conversation or takes it off; answers the conversation's places by tag id.
Result<std::vector<ThreadTag>> thread_tag(const Services& s, ThreadTagArg a);
// The conversations carrying the tag (the 500 most recently tagged), newest mail first; a
// conversation with no stored message left is skipped.
Result<std::vector<ThreadSummary>> tagged_threads(const Services& s, TagIdArg a);

}  // namespace tags::cmd
}  // namespace velmio
