// Command handlers of mail sign-in and of what the setup screen asks about it.
#include "engine/cmd_internal.h"

namespace velmio::engine::cmd {

Result<Json> find_provider(Engine& e, FindProviderArg a) { return e.find_provider_reply(a.email); }

Result<Json> mail_sign_in(Engine& e, MailSignInArg a) {
  auto account = e.mail_sign_in(a.email, a.provider);
  if (!account) return fail(account.error());
  return to_json(*account);
}

Result<Json> sign_in_providers(Engine& e) { return Json(e.sign_in_providers()); }

}  // namespace velmio::engine::cmd
