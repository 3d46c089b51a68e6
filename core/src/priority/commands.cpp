// The handlers of the user's "needs you" choices: read the record, one call, {"ok": true}.
#include "priority/commands.h"

#include "model/model.h"
#include "newmail/priority.h"
#include "services/services.h"
#include "store/brief.h"
#include "store/folders.h"
#include "store/later.h"
#include "store/priority.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<ThreadPriorityArg>, 3>& record_fields(ThreadPriorityArg*) {
  static const std::array f{
      field<&ThreadPriorityArg::account_id>("account_id", P::Required),
      field<&ThreadPriorityArg::thread_id>("thread_id", P::Required),
      field<&ThreadPriorityArg::group>("group", P::Optional),
  };
  return f;
}

const std::array<rd::Field<SenderPriorityArg>, 2>& record_fields(SenderPriorityArg*) {
  static const std::array f{
      field<&SenderPriorityArg::address>("address", P::Required),
      field<&SenderPriorityArg::group>("group", P::Required),
  };
  return f;
}

const std::array<rd::Field<PriorityDone>, 1>& record_fields(PriorityDone*) {
  static const std::array f{field<&PriorityDone::ok>("ok", P::Required)};
  return f;
}

const std::array<rd::Field<Brief>, 5>& record_fields(Brief*) {
  static const std::array f{
      field<&Brief::deadlines>("deadlines", P::Required), field<&Brief::maybe_real>("maybe_real", P::Required),
      field<&Brief::needs_you>("needs_you", P::Required), field<&Brief::no_reply>("no_reply", P::Required),
      field<&Brief::sorted>("sorted", P::Required),
  };
  return f;
}

namespace priority::cmd {

Result<PriorityDone> thread_priority(const Services& s, ThreadPriorityArg a) {
  if (auto done = store::set_thread_priority(s.store, a.account_id, a.thread_id, a.group); !done)
    return fail(done.error());
  return PriorityDone{};
}

Result<PriorityDone> sender_priority(const Services& s, SenderPriorityArg a) {
  if (auto done = newmail::set_sender_priority(s.store, a.address, a.group, s.unix_now()); !done)
    return fail(done.error());
  return PriorityDone{};
}

Result<Brief> brief(const Services& s) {
  const Store& store = s.store;
  const std::int64_t now = s.unix_now();
  Brief out;
  auto inboxes = store::inbox_folder_ids(store);
  if (!inboxes) return fail(inboxes.error());
  for (const auto& [folder_id, prefs_text] : *inboxes) {
    if (!model::prefs_or_default(prefs_text).in_all_inbox) continue;
    auto needs_you = store::needs_you_count(store, folder_id, false);
    if (!needs_you) return fail(needs_you.error());
    out.needs_you += *needs_you;
  }
  auto counts = store::brief_counts(store, now);
  if (!counts) return fail(counts.error());
  out.deadlines = counts->deadlines;
  out.maybe_real = counts->maybe_real;
  out.sorted = counts->sorted;
  auto waiting = store::no_reply_threads(store, now);
  if (!waiting) return fail(waiting.error());
  out.no_reply = static_cast<std::int64_t>(waiting->size());
  return out;
}

}  // namespace priority::cmd
}  // namespace velmio
