// The handlers of the rules the AI reads and writes.
#include "airules/commands.h"

#include "services/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

// The pointer serves only to pick the overload by record type and is never read. The table is
// built on the first call and lives until the program ends, so the returned reference stays valid.
const std::array<rd::Field<RuleSample>, 2>& record_fields(RuleSample*) {
  static const std::array f{field<&RuleSample::from>("from", P::Required),
                            field<&RuleSample::subject>("subject", P::Required)};
  return f;
}

// The array length is deduced from the list, so a field added here compiles only when the 3 in
// this signature and in the header grows with it.
const std::array<rd::Field<RuleTried>, 3>& record_fields(RuleTried*) {
  static const std::array f{field<&RuleTried::looked>("looked", P::Required),
                            field<&RuleTried::count>("count", P::Required),
                            field<&RuleTried::samples>("samples", P::Required)};
  return f;
}

const std::array<rd::Field<RulePreview>, 2>& record_fields(RulePreview*) {
  static const std::array f{field<&RulePreview::count>("count", P::Required),
                            field<&RulePreview::samples>("samples", P::Required)};
  return f;
}

const std::array<rd::Field<RuleApplied>, 1>& record_fields(RuleApplied*) {
  static const std::array f{field<&RuleApplied::done>("done", P::Required)};
  return f;
}

}  // namespace velmio

namespace velmio::airules::cmd {

// The `airules::` qualifier matters: inside `cmd` the bare name would find this handler first.
Result<RuleUnderstood> rule_understand(const Services& s, mailsync::State& state, SentenceArg a) {
  return airules::rule_understand(mailsync::new_mail_context(s, state), a.sentence);
}

Result<RuleTried> rule_try_ai(const Services& s, mailsync::State& state, RuleArg a) {
  return airules::rule_try_ai(mailsync::new_mail_context(s, state), a.rule);
}

// Needs the store alone, so unlike its neighbours it takes no sync state and builds no pipeline
// context.
Result<RulePreview> rule_preview(const Services& s, RuleArg a) { return newmail::rule_preview(s.store, a.rule); }

// Only the id comes from the caller; the rule's content is not part of the argument.
Result<RuleApplied> rule_apply_now(const Services& s, mailsync::State& state, TeamIdArg a) {
  return newmail::rule_apply_now(mailsync::new_mail_context(s, state), a.id);
}

}  // namespace velmio::airules::cmd
