// The commands of mail rules: their argument and answer records, the field tables (commands.cpp)
// and the handlers. Reading a sentence asks the AI first, so its handler is airules'.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "model/read.h"
#include "model/rules.h"
#include "rules/rules.h"
#include "services/args.h"

namespace velmio {

struct Services;

struct SentenceArg {
  std::string sentence;
};

struct RuleArg {
  Rule rule;
};

// The answer of "rule_delete": {"deleted": true}.
struct RuleDeleted {
  bool deleted = true;
};

const std::array<rd::Field<SentenceArg>, 1>& record_fields(SentenceArg*);
const std::array<rd::Field<RuleArg>, 1>& record_fields(RuleArg*);
const std::array<rd::Field<RuleDeleted>, 1>& record_fields(RuleDeleted*);
inline std::string_view record_name(SentenceArg*) { return "SentenceArg"; }
inline std::string_view record_name(RuleArg*) { return "RuleArg"; }
inline std::string_view record_name(RuleDeleted*) { return "RuleDeleted"; }

namespace rules::cmd {

Result<std::vector<Rule>> rules_list(const Services& s);
Result<Rule> rule_save(const Services& s, RuleArg a);
Result<RuleDeleted> rule_delete(const Services& s, TeamIdArg a);

}  // namespace rules::cmd
}  // namespace velmio
