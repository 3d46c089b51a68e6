// The handlers of the out-of-office commands (engine/autoreply.h).
#include "accounts/out_of_office_commands.h"

#include "accounts/out_of_office.h"

namespace velmio {

const std::array<rd::Field<AutoReplyArg>, 2>& record_fields(AutoReplyArg*) {
  using rd::field;
  using P = rd::Presence;
  static const std::array f{
      field<&AutoReplyArg::account_id>("account_id", P::Required),
      field<&AutoReplyArg::reply>("reply", P::Required),
  };
  return f;
}

}  // namespace velmio

namespace velmio::engine::cmd {

Result<Json> auto_reply_get(Engine& e, AccountArg a) { return engine::auto_reply_get(e, a.account_id); }

Result<SettingSaved> auto_reply_set(Engine& e, AutoReplyArg a) {
  if (auto saved = engine::auto_reply_set(e, a.account_id, a.reply); !saved) return fail(saved.error());
  return SettingSaved{};
}

}  // namespace velmio::engine::cmd
