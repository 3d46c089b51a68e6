// The handlers of the rules the AI reads and writes.
#include "airules/commands.h"

#include "services/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

const std::array<rd::Field<RuleSample>, 2>& record_fields(RuleSample*) {
  static const std::array f{field<&RuleSample::from>("from", P::Required),
                            field<&RuleSample::subject>("subject", P::Required)};
  return f;
}

const std::array<rd::Field<RuleTried>, 3>& record_fields(RuleTried*) {
  static const std::array f{field<&RuleTried::looked>("looked", P::Required),
                            field<&RuleTried::count>("count", P::Required),
                            field<&RuleTried::samples>("samples", P::Required)};
  return f;
}

}  // namespace velmio

namespace velmio::airules::cmd {

Result<RuleUnderstood> rule_understand(const Services& s, mailsync::State& state, SentenceArg a) {
  return airules::rule_understand(mailsync::new_mail_context(s, state), a.sentence);
}

Result<RuleTried> rule_try_ai(const Services& s, mailsync::State& state, RuleArg a) {
  return airules::rule_try_ai(mailsync::new_mail_context(s, state), a.rule);
}

}  // namespace velmio::airules::cmd
