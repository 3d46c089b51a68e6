// The handlers of the out-of-office commands (out_of_office.h).
#include "accounts/commands.h"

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

namespace velmio::accounts::cmd {

Result<Json> auto_reply_get(const Services& s, AccountArg a) { return accounts::auto_reply_get(s, a.account_id); }

Result<SettingSaved> auto_reply_set(const Services& s, AutoReplyArg a) {
  if (auto saved = accounts::auto_reply_set(s, a.account_id, a.reply); !saved) return fail(saved.error());
  return SettingSaved{};
}

}  // namespace velmio::accounts::cmd
