// Command rows of mail sign-in and of what the setup screen asks about it.
#include "engine/commands.h"

namespace velmio::commands {

void add_signin_commands(CommandTable& table) {
  table.add_with<FindProviderArg>("find_provider",
                                  [](Engine& e, FindProviderArg a) -> Result<Json> { return e.find_provider_reply(a.email); });
  table.add_with<MailSignInArg>("mail_sign_in", [](Engine& e, MailSignInArg a) -> Result<Json> {
    auto account = e.mail_sign_in(a.email, a.provider);
    if (!account) return fail(account.error());
    return to_json(*account);
  });
  table.add("sign_in_providers", [](Engine& e, Json&&) -> Result<Json> { return Json(e.sign_in_providers()); });
}

}  // namespace velmio::commands
