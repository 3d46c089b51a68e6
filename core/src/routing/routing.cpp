/*
 * Finds who can answer a request and carries the request to that back end. A caller first gets a
 * credential from one of the two lookups, then hands it to `ask_model`, which works through its
 * own order: script, on-device model, chosen program, key. The shorter ask functions only fix
 * `smart` and `live` before calling it. A failed settings or secret read ends the call with that
 * error instead of moving on to the next candidate, so a broken store is not mistaken for an
 * absent key.
 */
#include "routing/routing.h"

#include <cstdint>
#include <utility>

#include "ai/errors.h"
#include "ai/models.h"
#include "allowance/allowance.h"
#include "on_device/on_device.h"
#include "plans/plans.h"
#include "secrets/secrets.h"
#include "services/ai_service.h"
#include "services/host.h"
#include "services/scripted_model.h"
#include "services/services.h"
#include "settings/follow.h"
#include "store/settings.h"

namespace velmio::routing {

namespace {

Result<std::string> ask_script(ScriptedModel& script, std::string_view credential, std::string_view system,
                               std::string_view user, const nlohmann::json& schema, const ai::LiveCallback* live,
                               bool smart) {
  // The request owns copies of the texts. Its last field is true only when `live` points to a
  // callback that is set, so a null pointer and an empty callback both count as not live.
  ScriptedModel::Request request{std::string(credential), smart, std::string(system), std::string(user), schema,
                                 live != nullptr && static_cast<bool>(*live)};
  return script.ask(std::move(request), live);
}

// Both kind and code must fit, since this is the one error that earns a second send; every other
// failure goes straight back to the caller.
bool is_model_gone(const CoreError& e) { return e.kind() == CoreError::Kind::Ai && e.code() == ai::kModel; }

}  // namespace

std::string with_program_template(std::string_view system, const nlohmann::json& schema) {
  std::string out(system);
  out += "\n\nReply with only a JSON object matching this JSON schema, with no other text: ";
  out += schema.dump();
  return out;
}

Result<std::optional<std::string>> ai_credential(const Services& services) {
  if (const auto script = services.ai.scripted()) return script->credential();
  auto plan = plans::ai_plan(services.store);
  if (!plan) return fail(plan.error());
  // Two layers are tested: `plan` says whether the read worked, `*plan` whether a program is
  // chosen. The key below is read the same way.
  if (*plan) return std::optional<std::string>(std::string(kPlan));
  auto key = services.secrets.get(settings::kAiKeySecret);
  if (!key) return fail(key.error());
  if (*key) return std::optional<std::string>(std::move(**key));
  if (auto included = allowance::included_key(services)) return included;
  auto on_device = on_device::on_device_in_use(services);
  if (!on_device) return fail(on_device.error());
  if (*on_device) return std::optional<std::string>(std::string(kOnDevice));
  return std::optional<std::string>{};
}

Result<std::optional<std::string>> ask_ai_credential(const Services& services) {
  if (const auto script = services.ai.scripted()) return script->credential();
  auto apple = store::effective_setting(services.store, "ask_ai_apple");
  if (!apple) return fail(apple.error());
  // Here the on-device model goes ahead of a chosen program and a stored key, while
  // `ai_credential` tries it last. A model that is not ready is no error: the usual order decides.
  if (*apple == "on" && on_device::on_device_state(services) == on_device::kReady) {
    return std::optional<std::string>(std::string(kOnDevice));
  }
  return ai_credential(services);
}

Result<std::string> ask_model(const Services& services, std::string_view credential, std::string_view system,
                              std::string_view user, const nlohmann::json& schema, const ai::LiveCallback* live,
                              bool smart) {
  if (const auto script = services.ai.scripted()) {
    return ask_script(*script, credential, system, user, schema, live, smart);
  }
  // Must stay ahead of the program test: `ask_ai_credential` can return the on-device credential
  // while a program is chosen, and that request would otherwise go to the program.
  if (credential == kOnDevice) return on_device::ask_on_device(services, system, user, schema);

  // The setting decides that a program answers, whatever the credential says.
  auto plan = plans::ai_plan(services.store);
  if (!plan) return fail(plan.error());
  if (*plan) {
    // `ask_plan` is given a callback object, not a pointer, so an empty one stands in for a null
    // `live`.
    static const ai::LiveCallback kNobody;
    return plans::ask_plan(services, live != nullptr ? *live : kNobody, **plan, smart,
                           with_program_template(system, schema), user);
  }

  bool included = false;
  if (const std::optional<std::string> offered = allowance::included_key(services); offered && *offered == credential) {
    auto stored = services.secrets.get(settings::kAiKeySecret);
    if (!stored) return fail(stored.error());
    // A key that is both offered and stored counts as the user's own. With "K" offered and used, a
    // stored "K" gives false, while a stored "J" or no stored key gives true.
    included = !*stored || **stored != credential;
  }

  const ai::Service* service = &ai::anthropic();
  ai::Picks picks;
  // Holds the included key's reservation until this request has its answer, on every path.
  allowance::Held held;
  if (included) {
    // Counted in bytes, not characters, with the schema in compact form: texts of 200 and 1,000
    // bytes and a 300-byte schema give 1,500.
    const std::uint64_t size = system.size() + user.size() + schema.dump().size();
    auto gated = allowance::included_gate(
        services, smart, [service, &picks](bool s) { return ai::model_for(*service, picks, s); }, size);
    if (!gated) return fail(gated.error());
    // The gate's choice replaces the caller's and also governs the model of a second send.
    smart = gated->smart;
    held = std::move(gated->held);
  } else {
    auto saved = services.ai.ai_service(services.store);
    if (!saved) return fail(saved.error());
    service = *saved;
    auto saved_picks = services.ai.ai_picks(services.store);
    if (!saved_picks) return fail(saved_picks.error());
    picks = std::move(*saved_picks);
  }

  const ai::NoteUsage note = [&services](const TokenUsage& usage, std::string_view model, bool on_included) {
    allowance::note_ai_usage(services, usage, model, on_included);
  };
  // Captures by reference, so both sends share the service, texts and `included` settled above and
  // differ only in the model.
  const auto send = [&](std::string_view model) {
    const ai::Ask ask{*service, model, credential, system, user, schema, live, included};
    return services.ai.send_to_ai(ask, note);
  };

  Result<std::string> answer = send(ai::model_for(*service, picks, smart));
  if (answer || !is_model_gone(answer.error())) return answer;

  // The service no longer knows the model: one fresh look at the key's models, one more send.
  auto fresh = services.ai.work_out_picks(credential, *service, picks.chosen);
  if (!fresh) return fail(fresh.error());
  if (!included) {
    // Only picks for the user's own key are saved; those found with the included key serve this
    // request alone. A failed save ends the request before the second send.
    if (auto saved = services.ai.save_picks(services.store, *fresh); !saved) return fail(saved.error());
  }
  // This result is returned whatever it is, even another unknown-model error, so a request makes
  // at most two sends.
  return send(ai::model_for(*service, *fresh, smart));
}

Result<std::string> ask_ai(const Services& services, std::string_view credential, std::string_view system,
                           std::string_view user, const nlohmann::json& schema) {
  return ask_model(services, credential, system, user, schema, nullptr, false);
}

Result<std::string> ask_writer(const Services& services, std::string_view credential, std::string_view system,
                               std::string_view user, const nlohmann::json& schema) {
  return ask_model(services, credential, system, user, schema, nullptr, true);
}

Result<std::string> ask_writer_live(const Services& services, std::string_view credential, std::string_view system,
                                    std::string_view user, const nlohmann::json& schema,
                                    const ai::LiveCallback& live) {
  return ask_model(services, credential, system, user, schema, &live, true);
}

}  // namespace velmio::routing
