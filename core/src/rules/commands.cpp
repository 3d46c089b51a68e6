// The handlers of the rule commands.
#include "rules/commands.h"

#include "services/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

// The pointer only selects the overload and is never read. The table is built once, on first use,
// and the returned reference stays valid afterwards; the two tables below work alike.
const std::array<rd::Field<SentenceArg>, 1>& record_fields(SentenceArg*) {
  static const std::array f{field<&SentenceArg::sentence>("sentence", P::Required)};
  return f;
}

const std::array<rd::Field<RuleArg>, 1>& record_fields(RuleArg*) {
  static const std::array f{field<&RuleArg::rule>("rule", P::Required)};
  return f;
}

const std::array<rd::Field<RuleDeleted>, 1>& record_fields(RuleDeleted*) {
  static const std::array f{field<&RuleDeleted::deleted>("deleted", P::Required)};
  return f;
}

}  // namespace velmio

namespace velmio::rules::cmd {

Result<std::vector<Rule>> rules_list(const Services& s) { return rules::rules(s.store); }

Result<Rule> rule_save(const Services& s, RuleArg a) { return rules::rule_save(s, std::move(a.rule)); }

Result<RuleDeleted> rule_delete(const Services& s, TeamIdArg a) {
  // Success carries no detail of its own: the record's default already says `deleted` is true, and
  // a failure is returned as an error, never as false.
  if (auto deleted = rules::rule_delete(s, a.id); !deleted) return fail(deleted.error());
  return RuleDeleted{};
}

}  // namespace velmio::rules::cmd
