// The handlers of Settings › AI.
#include "aisettings/commands.h"

#include "services/services.h"

namespace velmio {

using rd::field;
using P = rd::Presence;

// `service` may be left out, and ai_set_key then tests the key against the saved service.
const std::array<rd::Field<AiKeyArg>, 2>& record_fields(AiKeyArg*) {
  static const std::array f{field<&AiKeyArg::key>("key", P::Required),
                            field<&AiKeyArg::service>("service", P::OptionalDefaulted)};
  return f;
}

// Required although empty is a valid value: going back to the automatic choice takes an explicit
// "", so a missing field can't be mistaken for it.
const std::array<rd::Field<AiModelArg>, 1>& record_fields(AiModelArg*) {
  static const std::array f{field<&AiModelArg::model>("model", P::Required)};
  return f;
}

const std::array<rd::Field<AiServiceRow>, 3>& record_fields(AiServiceRow*) {
  static const std::array f{field<&AiServiceRow::id>("id", P::Required),
                            field<&AiServiceRow::name>("name", P::Required),
                            field<&AiServiceRow::keys_page>("keys_page", P::Required)};
  return f;
}

// The two optional entries are the two std::optional members. `model` is required even when empty,
// since empty means automatic.
const std::array<rd::Field<AiStatus>, 11>& record_fields(AiStatus*) {
  static const std::array f{field<&AiStatus::has_key>("has_key", P::Required),
                            field<&AiStatus::on_device>("on_device", P::Optional),
                            field<&AiStatus::using_on_device>("using_on_device", P::Required),
                            field<&AiStatus::ask_on_device>("ask_on_device", P::Required),
                            field<&AiStatus::included>("included", P::Required),
                            field<&AiStatus::via>("via", P::Required),
                            field<&AiStatus::ending>("ending", P::Optional),
                            field<&AiStatus::service>("service", P::Required),
                            field<&AiStatus::services>("services", P::Required),
                            field<&AiStatus::models>("models", P::Required),
                            field<&AiStatus::model>("model", P::Required)};
  return f;
}

// Both flags are required, so a program that wasn't found still reports false for each.
const std::array<rd::Field<PlanRow>, 6>& record_fields(PlanRow*) {
  static const std::array f{field<&PlanRow::id>("id", P::Required),
                            field<&PlanRow::name>("name", P::Required),
                            field<&PlanRow::program>("program", P::Required),
                            field<&PlanRow::install_page>("install_page", P::Required),
                            field<&PlanRow::found>("found", P::Required),
                            field<&PlanRow::signed_in>("signed_in", P::Required)};
  return f;
}

const std::array<rd::Field<SignInStarted>, 1>& record_fields(SignInStarted*) {
  static const std::array f{field<&SignInStarted::ok>("ok", P::Required)};
  return f;
}

// `included` pairs two rules: it is written only when true, and when absent it reads as its
// default, false. So an answer of 12 calls on the user's own key carries no `included` at all.
// `dollars` is optional, because none means no estimate applies.
const std::array<rd::Field<AiSpend>, 3>& record_fields(AiSpend*) {
  static const std::array f{field<&AiSpend::calls>("calls", P::Required),
                            field<&AiSpend::dollars>("dollars", P::Optional),
                            field<&AiSpend::included, rd::Emit::WhenSet>("included", P::Defaulted)};
  return f;
}

}  // namespace velmio

namespace velmio::aisettings::cmd {

// Each handler here must name `aisettings::` in full. Inside `cmd` the bare name finds the handler
// itself, which would then call itself without end.
Result<AiStatus> ai_status(const Services& s) { return aisettings::ai_status(s); }
// The argument is taken by value, so this handler owns the key text until the call returns;
// ai_set_key works on a view into it.
Result<AiStatus> ai_set_key(const Services& s, AiKeyArg a) { return aisettings::ai_set_key(s, a); }
Result<AiStatus> ai_remove_key(const Services& s) { return aisettings::ai_remove_key(s); }
Result<AiStatus> ai_choose_model(const Services& s, AiModelArg a) { return aisettings::ai_choose_model(s, a); }
// ai_plans returns a plain list, which becomes a successful result here; this handler adds no
// failure of its own.
Result<std::vector<PlanRow>> ai_plans(const Services& s) { return aisettings::ai_plans(s); }
Result<AiStatus> ai_plan_use(const Services& s, AiAppArg a) { return aisettings::ai_plan_use(s, a); }
Result<SignInStarted> ai_plan_sign_in(const Services& s, AiAppArg a) { return aisettings::ai_plan_sign_in(s, a); }
Result<AiSpend> ai_spend(const Services& s) { return aisettings::ai_spend(s); }

}  // namespace velmio::aisettings::cmd
