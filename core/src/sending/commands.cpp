// Command handlers of sending.
#include "sending/commands.h"

#include "services/services.h"
#include "store/drafts.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<SendArg>, 3>& record_fields(SendArg*) {
  static const std::array f{
      field<&SendArg::id>("id", P::Required),
      field<&SendArg::force>("force", P::Defaulted),
      field<&SendArg::allow_plain>("allow_plain", P::Defaulted),
  };
  return f;
}

namespace sending {

const std::array<rd::Field<SendAnswer>, 3>& record_fields(SendAnswer*) {
  static const std::array f{
      field<&sending::SendAnswer::rfc_id>("rfc_id", P::Required),
      field<&sending::SendAnswer::sent>("sent", P::Required),
      field<&sending::SendAnswer::warnings>("warnings", P::Required),
  };
  return f;
}

const std::array<rd::Field<SmtpCheck>, 3>& record_fields(SmtpCheck*) {
  static const std::array f{
      field<&sending::SmtpCheck::host>("host", P::Required),
      field<&sending::SmtpCheck::port>("port", P::Required),
      field<&sending::SmtpCheck::security>("security", P::Required),
  };
  return f;
}

}  // namespace sending

namespace sending::cmd {

Result<SendAnswer> send_draft(const Services& s, SendArg a) {
  if (a.allow_plain) {
    if (auto marked = store::allow_plain_draft(s.store, a.id); !marked) return fail(marked.error());
  }
  return sending::send_draft(s, a.id, a.force);
}

Result<SmtpCheck> check_smtp(const Services& s, AccountArg a) { return sending::check_smtp(s, a.account_id); }

}  // namespace sending::cmd
}  // namespace velmio
