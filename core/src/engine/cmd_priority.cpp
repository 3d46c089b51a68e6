// The handlers of the user's "needs you" choices: read the record, one call, {"ok": true}.
#include "engine/cmd_priority.h"

#include "engine/engine.h"
#include "engine/services.h"
#include "newmail/priority.h"
#include "store/priority.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<ThreadPriorityArg>, 3>& record_fields(ThreadPriorityArg*) {
  // The group is optional here but required for a sender: a conversation's choice is cleared by no
  // value, a sender's by the empty string.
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
  // This table describes an answer, not arguments.
  static const std::array f{field<&PriorityDone::ok>("ok", P::Required)};
  return f;
}

namespace engine::cmd {

Result<PriorityDone> thread_priority(const Services& s, ThreadPriorityArg a) {
  // A bad group comes back as the store's error and is passed on unchanged.
  if (auto done = store::set_thread_priority(s.store, a.account_id, a.thread_id, a.group); !done)
    return fail(done.error());
  // ok is true by default, so an empty initialiser is the success answer; failures travel as
  // errors, never as ok false.
  return PriorityDone{};
}

Result<PriorityDone> sender_priority(Engine& e, SenderPriorityArg a) {
  // Goes through newmail and not straight to the store, because the sender's recent mail is
  // decided again. That needs the current time, which is why this handler takes the Engine and not
  // Services.
  if (auto done = newmail::set_sender_priority(e.store(), a.address, a.group, e.unix_now()); !done)
    return fail(done.error());
  return PriorityDone{};
}

}  // namespace engine::cmd
}  // namespace velmio
