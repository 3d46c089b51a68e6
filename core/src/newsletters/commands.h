// The commands of leaving mailing lists: their argument and answer records, the field tables
// (commands.cpp) and the handlers.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/read.h"
#include "newsletters/newsletters.h"
#include "store/newsletters.h"

namespace velmio {

struct Services;

struct UnsubscribeArg {
  std::int64_t message_id = 0;
  bool quietly = false;  // answer "page" rather than open the list's page
};

struct ForgetLeftArg {
  std::int64_t account_id = 0;
  std::string address;
};

// The answer of "newsletter_forget": {"ok": true}.
struct LeftForgotten {
  bool ok = true;
};

const std::array<rd::Field<UnsubscribeArg>, 2>& record_fields(UnsubscribeArg*);
const std::array<rd::Field<ForgetLeftArg>, 2>& record_fields(ForgetLeftArg*);
const std::array<rd::Field<LeftForgotten>, 1>& record_fields(LeftForgotten*);
inline std::string_view record_name(UnsubscribeArg*) { return "UnsubscribeArg"; }
inline std::string_view record_name(ForgetLeftArg*) { return "ForgetLeftArg"; }
inline std::string_view record_name(LeftForgotten*) { return "LeftForgotten"; }

namespace newsletters {

const std::array<rd::Field<Unsubscribed>, 2>& record_fields(Unsubscribed*);
inline std::string_view record_name(Unsubscribed*) { return "Unsubscribed"; }

namespace cmd {

Result<Unsubscribed> unsubscribe(const Services& s, UnsubscribeArg a);
Result<std::vector<store::Newsletter>> newsletters(const Services& s);
Result<LeftForgotten> newsletter_forget(const Services& s, ForgetLeftArg a);

}  // namespace cmd
}  // namespace newsletters
}  // namespace velmio
