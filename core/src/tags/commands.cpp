// The handlers of the tag commands. A conversation is named by the row's account and thread id;
// a "msg:" key resolves only within that account, so a tag never lands on another inbox's
// conversation.
#include "tags/commands.h"

#include <algorithm>

#include "classify/codes.h"
#include "services/services.h"
#include "store/later.h"
#include "store/summaries.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<TagArg>, 3>& record_fields(TagArg*) {
  static const std::array f{
      field<&TagArg::id>("id", P::Optional),
      field<&TagArg::name>("name", P::Required),
      field<&TagArg::colour>("colour", P::Required),
  };
  return f;
}

const std::array<rd::Field<TagIdArg>, 1>& record_fields(TagIdArg*) {
  static const std::array f{field<&TagIdArg::tag_id>("tag_id", P::Required)};
  return f;
}

const std::array<rd::Field<ThreadTagArg>, 5>& record_fields(ThreadTagArg*) {
  static const std::array f{
      field<&ThreadTagArg::account_id>("account_id", P::Required),
      field<&ThreadTagArg::thread_id>("thread_id", P::Required),
      field<&ThreadTagArg::tag_id>("tag_id", P::Required),
      field<&ThreadTagArg::on>("on", P::Required),
      field<&ThreadTagArg::amount>("amount", P::OptionalDefaulted),
  };
  return f;
}

const std::array<rd::Field<TagDeleted>, 1>& record_fields(TagDeleted*) {
  static const std::array f{field<&TagDeleted::deleted>("deleted", P::Required)};
  return f;
}

}  // namespace velmio

namespace velmio::tags::cmd {

Result<std::vector<store::Tag>> tags_list(const Services& s) { return store::list_tags(s.store); }

Result<store::Tag> tag_save(const Services& s, TagArg a) { return store::save_tag(s.store, a.id, a.name, a.colour); }

Result<TagDeleted> tag_delete(const Services& s, TagIdArg a) {
  if (auto done = store::delete_tag(s.store, a.tag_id); !done) return fail(done.error());
  return TagDeleted{};
}

Result<std::vector<ThreadTag>> thread_tag(const Services& s, ThreadTagArg a) {
  auto thread = store::real_thread(s.store, a.account_id, a.thread_id);
  if (!thread) return fail(thread.error());
  if (auto set = store::set_thread_tag(s.store, a.account_id, *thread, a.tag_id, a.on, a.amount); !set) {
    return fail(set.error());
  }
  return store::thread_tags(s.store, a.account_id, *thread);
}

Result<std::vector<ThreadSummary>> tagged_threads(const Services& s, TagIdArg a) {
  auto pairs = store::tagged(s.store, a.tag_id);
  if (!pairs) return fail(pairs.error());
  std::vector<ThreadSummary> out;
  out.reserve(pairs->size());
  for (const auto& [account_id, thread_id] : *pairs) {
    auto summary = store::summary_of(s.store, account_id, thread_id);
    if (!summary) return fail(summary.error());
    if (*summary) out.push_back(std::move(**summary));
  }
  // Stable: conversations with the same newest date keep their tagging order.
  std::stable_sort(out.begin(), out.end(),
                   [](const ThreadSummary& x, const ThreadSummary& y) { return x.last_date > y.last_date; });
  codes::add_codes(out);
  return out;
}

}  // namespace velmio::tags::cmd
