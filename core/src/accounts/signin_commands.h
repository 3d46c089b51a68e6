// The commands of mail sign-in and what the setup screen asks about it: their argument records,
// the field tables (cmd_signin.cpp) and the handlers.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "model/model.h"
#include "model/read.h"
#include "providers/providers.h"

namespace velmio {

struct Services;

struct FindProviderArg {
  std::string email;
};

struct MailSignInArg {
  std::string email;
  std::string provider;
};

const std::array<rd::Field<FindProviderArg>, 1>& record_fields(FindProviderArg*);
const std::array<rd::Field<MailSignInArg>, 2>& record_fields(MailSignInArg*);

// The names the command schema gives the argument records.
inline std::string_view record_name(FindProviderArg*) { return "FindProviderArg"; }
inline std::string_view record_name(MailSignInArg*) { return "MailSignInArg"; }

namespace engine::cmd {

Result<Found> find_provider(const Services& s, FindProviderArg a);
Result<Account> mail_sign_in(const Services& s, MailSignInArg a);
Result<std::map<std::string, bool>> sign_in_providers(const Services& s);

}  // namespace engine::cmd
}  // namespace velmio
