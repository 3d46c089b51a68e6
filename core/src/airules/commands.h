// The commands of the rules the AI reads and writes: their answer records, the field tables
// (commands.cpp) and the handlers. They reach the AI through the new-mail pipeline's steps, kept
// with the account sync's state.
#pragma once

#include <array>
#include <string_view>

#include "airules/airules.h"
#include "base/error.h"
#include "mailsync/sync.h"
#include "model/read.h"
#include "rules/commands.h"

namespace velmio {

struct Services;

const std::array<rd::Field<RuleSample>, 2>& record_fields(RuleSample*);
const std::array<rd::Field<RuleTried>, 3>& record_fields(RuleTried*);
inline std::string_view record_name(RuleSample*) { return "RuleSample"; }
inline std::string_view record_name(RuleTried*) { return "RuleTried"; }

namespace airules::cmd {

Result<RuleUnderstood> rule_understand(const Services& s, mailsync::State& state, SentenceArg a);
Result<RuleTried> rule_try_ai(const Services& s, mailsync::State& state, RuleArg a);

}  // namespace airules::cmd
}  // namespace velmio
