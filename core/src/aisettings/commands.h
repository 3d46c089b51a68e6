// The commands of Settings › AI: their argument and answer records (field tables in commands.cpp)
// and the handlers, each one call of aisettings.h.
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "aisettings/aisettings.h"
#include "base/error.h"
#include "model/read.h"

namespace velmio {

// A forward declaration is enough, since the handlers take the services by reference only; code
// that uses the members needs services/services.h.
struct Services;

// The pointer only selects the table by record type. The field count is part of the return type,
// so a changed table must be changed here as well as in its definition.
const std::array<rd::Field<AiKeyArg>, 2>& record_fields(AiKeyArg*);
const std::array<rd::Field<AiModelArg>, 1>& record_fields(AiModelArg*);
const std::array<rd::Field<AiServiceRow>, 3>& record_fields(AiServiceRow*);
const std::array<rd::Field<AiStatus>, 11>& record_fields(AiStatus*);
const std::array<rd::Field<PlanRow>, 6>& record_fields(PlanRow*);
const std::array<rd::Field<SignInStarted>, 1>& record_fields(SignInStarted*);
const std::array<rd::Field<AiSpend>, 3>& record_fields(AiSpend*);
// Defined in the header, so `inline` is needed for several sources to include it. The view points
// at a string literal and never dangles.
inline std::string_view record_name(AiKeyArg*) { return "AiKeyArg"; }
inline std::string_view record_name(AiModelArg*) { return "AiModelArg"; }
inline std::string_view record_name(AiServiceRow*) { return "AiServiceRow"; }
inline std::string_view record_name(AiStatus*) { return "AiStatus"; }
inline std::string_view record_name(PlanRow*) { return "PlanRow"; }
inline std::string_view record_name(SignInStarted*) { return "SignInStarted"; }
inline std::string_view record_name(AiSpend*) { return "AiSpend"; }

namespace aisettings::cmd {

// The handlers carry the names of the functions they call; the separate namespace keeps the two
// sets apart.
Result<AiStatus> ai_status(const Services& s);
Result<AiStatus> ai_set_key(const Services& s, AiKeyArg a);
Result<AiStatus> ai_remove_key(const Services& s);
Result<AiStatus> ai_choose_model(const Services& s, AiModelArg a);
// Wrapped in a Result like its neighbours, although the list it wraps can't fail.
Result<std::vector<PlanRow>> ai_plans(const Services& s);
Result<AiStatus> ai_plan_use(const Services& s, AiAppArg a);
Result<SignInStarted> ai_plan_sign_in(const Services& s, AiAppArg a);
Result<AiSpend> ai_spend(const Services& s);

}  // namespace aisettings::cmd
}  // namespace velmio
