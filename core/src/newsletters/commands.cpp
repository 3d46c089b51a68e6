// The handlers of leaving mailing lists: read the record, one call of newsletters.h.
#include "newsletters/commands.h"

#include "services/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

// The pointer only selects the overload and is never read. The table is static, so the returned
// reference stays valid; its length is part of the return type, so a new field needs the 2 raised
// here and in the header.
const std::array<rd::Field<UnsubscribeArg>, 2>& record_fields(UnsubscribeArg*) {
  static const std::array f{
      field<&UnsubscribeArg::message_id>("message_id", P::Required),
      field<&UnsubscribeArg::quietly>("quietly", P::Defaulted),
  };
  return f;
}

const std::array<rd::Field<ForgetLeftArg>, 2>& record_fields(ForgetLeftArg*) {
  static const std::array f{
      field<&ForgetLeftArg::account_id>("account_id", P::Required),
      field<&ForgetLeftArg::address>("address", P::Required),
  };
  return f;
}

const std::array<rd::Field<LeftForgotten>, 1>& record_fields(LeftForgotten*) {
  static const std::array f{field<&LeftForgotten::ok>("ok", P::Required)};
  return f;
}

namespace newsletters {

// Declared in the namespace of its record, where argument-dependent lookup finds it.
const std::array<rd::Field<Unsubscribed>, 2>& record_fields(Unsubscribed*) {
  static const std::array f{
      field<&Unsubscribed::kind>("kind", P::Required),
      field<&Unsubscribed::url, rd::Emit::WhenSet>("url", P::Optional),
  };
  return f;
}

namespace cmd {

// The qualifier is needed: inside cmd the plain name finds this handler, not the function that
// does the work.
Result<Unsubscribed> unsubscribe(const Services& s, UnsubscribeArg a) {
  return newsletters::unsubscribe(s, a.message_id, a.quietly);
}

Result<std::vector<store::Newsletter>> newsletters(const Services& s) { return newsletters::newsletters(s.store); }

// Forgetting a sender that has no record also answers ok.
Result<LeftForgotten> newsletter_forget(const Services& s, ForgetLeftArg a) {
  if (auto done = forget_left(s, a.account_id, a.address); !done) return fail(done.error());
  return LeftForgotten{};
}

}  // namespace cmd
}  // namespace newsletters
}  // namespace velmio
