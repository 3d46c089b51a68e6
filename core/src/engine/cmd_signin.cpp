// Command handlers of mail sign-in and of what the setup screen asks about it.
#include "engine/cmd_internal.h"
#include "engine/signin.h"

namespace velmio::engine::cmd {

Result<Json> find_provider(Engine& e, FindProviderArg a) { return engine::find_provider_reply(e, a.email); }

Result<Json> mail_sign_in(Engine& e, MailSignInArg a) {
  auto account = engine::mail_sign_in(e, a.email, a.provider);
  if (!account) return fail(account.error());
  return to_json(*account);
}

Result<Json> sign_in_providers(Engine& e) { return Json(engine::sign_in_providers(e)); }

}  // namespace velmio::engine::cmd
