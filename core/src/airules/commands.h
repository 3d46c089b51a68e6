// The commands of the rules the AI reads and writes, and of the rules carried out on the inbox: their answer records, the field tables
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
const std::array<rd::Field<RulePreview>, 2>& record_fields(RulePreview*);
const std::array<rd::Field<RuleApplied>, 1>& record_fields(RuleApplied*);
inline std::string_view record_name(RuleSample*) { return "RuleSample"; }
inline std::string_view record_name(RulePreview*) { return "RulePreview"; }
inline std::string_view record_name(RuleApplied*) { return "RuleApplied"; }
inline std::string_view record_name(RuleTried*) { return "RuleTried"; }

namespace airules::cmd {

Result<RuleUnderstood> rule_understand(const Services& s, mailsync::State& state, SentenceArg a);
Result<RuleTried> rule_try_ai(const Services& s, mailsync::State& state, RuleArg a);
// The preview and applying a saved rule now live here with trying an AI filter: applying one
// carries out an AI filter's picks too, through the same pipeline steps.
Result<RulePreview> rule_preview(const Services& s, RuleArg a);
Result<RuleApplied> rule_apply_now(const Services& s, mailsync::State& state, TeamIdArg a);

}  // namespace airules::cmd
}  // namespace velmio
