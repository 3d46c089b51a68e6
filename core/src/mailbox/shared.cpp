// The handler of "thread_shared": the conversation's messages with their bodies, handed to the
// scan of files and links. A "msg:" key resolves only within the account it is asked under, so
// one inbox's request never reads another inbox's mail.
#include "mailbox/commands.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "mailbox/mailbox.h"
#include "services/services.h"
#include "store/later.h"
#include "store/messages.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<ThreadOnly>, 2>& record_fields(ThreadOnly*) {
  static const std::array f{
      field<&ThreadOnly::account_id>("account_id", P::Required),
      field<&ThreadOnly::thread_id>("thread_id", P::Required),
  };
  return f;
}

}  // namespace velmio

namespace velmio::mailbox::cmd {

Result<shared::Shared> thread_shared(const Services& s, ThreadOnly a) {
  auto thread = store::real_thread(s.store, a.account_id, a.thread_id);
  if (!thread) return fail(thread.error());
  auto messages = store::get_thread(s.store, a.account_id, *thread, std::nullopt);
  if (!messages) return fail(messages.error());
  std::stable_sort(messages->begin(), messages->end(),
                   [](const MessageDetail& x, const MessageDetail& y) { return x.date < y.date; });

  std::vector<std::pair<MessageDetail, Body>> read;
  read.reserve(messages->size());
  std::set<std::string, std::less<>> met;
  for (MessageDetail& m : *messages) {
    // The Message-ID counts as met before the body is looked at: when the first copy's body
    // cannot be had, a later copy does not stand in for it.
    if (m.rfc_id && !m.rfc_id->empty() && !met.insert(*m.rfc_id).second) continue;
    std::optional<Body> body = std::move(m.body);
    m.body.reset();
    if (!body) {
      auto fetched = mailbox::fetch_body(s.store, s.mail, s.secrets, m.id);
      if (!fetched) continue;
      body = std::move(*fetched);
    }
    read.emplace_back(std::move(m), std::move(*body));
  }
  return shared::gather(read);
}

}  // namespace velmio::mailbox::cmd
