// Command handlers of sending.
#include "sending/commands.h"

#include "engine/engine.h"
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

namespace engine {

const std::array<rd::Field<SendAnswer>, 3>& record_fields(SendAnswer*) {
  static const std::array f{
      field<&engine::SendAnswer::rfc_id>("rfc_id", P::Required),
      field<&engine::SendAnswer::sent>("sent", P::Required),
      field<&engine::SendAnswer::warnings>("warnings", P::Required),
  };
  return f;
}

const std::array<rd::Field<SmtpCheck>, 3>& record_fields(SmtpCheck*) {
  static const std::array f{
      field<&engine::SmtpCheck::host>("host", P::Required),
      field<&engine::SmtpCheck::port>("port", P::Required),
      field<&engine::SmtpCheck::security>("security", P::Required),
  };
  return f;
}

}  // namespace engine

namespace engine::cmd {

Result<SendAnswer> send_draft(Engine& e, SendArg a) {
  if (a.allow_plain) {
    if (auto marked = store::allow_plain_draft(e.store(), a.id); !marked) return fail(marked.error());
  }
  return engine::send_draft(e, a.id, a.force);
}

Result<SmtpCheck> check_smtp(Engine& e, AccountArg a) { return engine::check_smtp(e, a.account_id); }

}  // namespace engine::cmd
}  // namespace velmio
