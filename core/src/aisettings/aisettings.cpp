// Settings › AI.
//
// Saving a key: the service lists the key's models and answers one test request before anything
// is written. Then the secret goes first and the three settings rows ("ai_via", "ai_service",
// "ai_picks") follow in one transaction; when that transaction fails, the secret that was there
// before is put back (or the new one removed), so the stored key and the stored service always
// belong together and no request sends a key to a company it was not meant for.
#include "aisettings/aisettings.h"

#include <unistd.h>

#include <array>
#include <utility>

#include "ai/errors.h"
#include "ai/models.h"
#include "allowance/allowance.h"
#include "assist/dates.h"
#include "base/fd.h"
#include "base/text.h"
#include "base/utf8.h"
#include "on_device/on_device.h"
#include "plans/plans.h"
#include "plans/status.h"
#include "question/prompt.h"
#include "routing/routing.h"
#include "secrets/secrets.h"
#include "services/ai_service.h"
#include "services/services.h"
#include "settings/follow.h"
#include "store/ai_usage.h"
#include "store/settings.h"
#include "vault/vault.h"

namespace velmio::aisettings {

namespace {

using settings::kAiKeySecret;

// The text of a program's test request, which a working program answers with the object itself.
constexpr std::string_view kPlanTestSystem = "Reply with only this JSON object and nothing else: {\"ok\":true}";
constexpr std::string_view kPlanTestUser = "Are you there?";
// The user text of a new key's test request.
constexpr std::string_view kKeyTestUser = "emails from Ana";

// Turns the state number into the word the settings screen gets. A number outside the four cases
// gives no word, which leaves `on_device` absent in the status instead of failing it.
std::optional<std::string> on_device_word(std::uint8_t state) {
  switch (state) {
    case on_device::kReady: return std::string("ready");
    case on_device::kNotHere: return std::string("not_this_mac");
    case on_device::kTurnedOff: return std::string("turned_off");
    case on_device::kNotReadyYet: return std::string("downloading");
    default: return std::nullopt;
  }
}

// Compares with the ids in the plans' own facts, so the ids are spelled in one place. The match is
// exact: an empty id or one in other letter case gives none, and the callers answer that with a
// bad request before any program runs.
std::optional<plans::AiPlan> plan_of(std::string_view id) {
  for (const plans::AiPlan plan : {plans::AiPlan::ClaudeCode, plans::AiPlan::Codex}) {
    if (plans::facts(plan).id == id) return plan;
  }
  return std::nullopt;
}

// Puts the secret that was stored before a failed save back, or removes the new one when none
// was. A failure here can only be noted: the error of the save is what the caller answers.
void put_back(SecretStore& secrets, const std::optional<std::string>& previous) {
  // With an earlier key the secret is overwritten with it; without one it is removed, so a failed
  // first save leaves no key behind.
  auto restored = previous ? secrets.set(kAiKeySecret, *previous) : secrets.remove(kAiKeySecret);
  if (!restored) {
    (void)fd::write_all(STDERR_FILENO, "AI key: the earlier key couldn't be put back: " + restored.error().message() + "\n");
  }
}

// Stores a tested key for `service` with its picks (see the top of this file).
Result<void> save_key(const Services& s, std::string_view key, const ai::Service& service, const ai::Picks& picks) {
  // Read before the new key overwrites it, since put_back needs the old value. When this read
  // fails nothing has been changed yet.
  auto previous = s.secrets.get(kAiKeySecret);
  if (!previous) return fail(previous.error());
  // Gives the wiping guard a string to work on when no key was stored. The guard acts when the
  // function is left, so the old key is still whole when put_back reads it below.
  std::string no_previous;
  WipeOnExit wipe_previous(*previous ? **previous : no_previous);
  // A failure here returns with the settings rows untouched, so there is nothing to undo.
  if (auto stored = s.secrets.set(kAiKeySecret, key); !stored) return fail(stored.error());
  // Kept in a named string because the rows below hold only views; a temporary would be gone
  // before set_settings reads them.
  const std::string picks_text = ai::picks_json(picks);
  const std::array<std::pair<std::string_view, std::string_view>, 3> rows{{
      {"ai_via", "key"},
      {"ai_service", service.id},
      {"ai_picks", picks_text},
  }};
  if (auto saved = store::set_settings(s.store, rows); !saved) {
    put_back(s.secrets, *previous);
    return fail(saved.error());
  }
  return {};
}

// The shared ending of the calls that change something. It runs after their writes, so the status
// is read afresh and shows the new state; when noting the change fails, that error is answered
// although the writes stay.
Result<AiStatus> changed(const Services& s) {
  if (auto noted = vault::settings_changed(s); !noted) return fail(noted.error());
  return ai_status(s);
}

}  // namespace

// Walks the key once, with `starts` as a ring of four offsets. For "abcdef" six starts are seen
// and the ring ends as {4, 5, 2, 3}; 6 % 4 = 2 is the oldest slot, holding offset 2, so the answer
// is "cdef".
std::string key_ending(std::string_view key) {
  // The byte offsets of the last four character starts seen so far, oldest first.
  std::array<std::size_t, 4> starts{};
  std::size_t seen = 0;
  // The loop has no step of its own: next_char moves `at` to the following character, so a
  // character of several bytes counts once and is never cut.
  for (std::size_t at = 0; at < key.size();) {
    starts[seen % 4] = at;
    ++seen;
    utf8::next_char(key, at);
  }
  // Up to four characters the ring hasn't dropped a start, so the whole key is the ending; an
  // empty key gives an empty text.
  if (seen <= 4) return std::string(key);
  return std::string(key.substr(starts[seen % 4]));
}

// Does every read that can fail before filling the status, so the caller gets either a complete
// status or the first error.
Result<AiStatus> ai_status(const Services& s) {
  auto plan = plans::ai_plan(s.store);
  if (!plan) return fail(plan.error());
  auto key = s.secrets.get(kAiKeySecret);
  if (!key) return fail(key.error());
  // Stands in for the key when none is stored, so the guard has a string to wipe. The key itself
  // is wiped on every way out, after key_ending has taken its copy of the end.
  std::string no_key;
  WipeOnExit wipe_key(*key ? **key : no_key);
  auto in_use = on_device::on_device_in_use(s);
  if (!in_use) return fail(in_use.error());
  auto ask = routing::ask_ai_credential(s);
  if (!ask) return fail(ask.error());
  const bool ask_on_device = *ask && **ask == routing::kOnDevice;
  // Only the comparison above is needed from this credential, so its text is wiped at once, before
  // the further reads that may return early. explicit_bzero is used because a plain memset of a
  // dying buffer may be optimised away.
  if (*ask) explicit_bzero((*ask)->data(), (*ask)->size());
  auto via = store::effective_setting(s.store, "ai_via");
  if (!via) return fail(via.error());
  auto service = s.ai.ai_service(s.store);
  if (!service) return fail(service.error());
  auto picks = s.ai.ai_picks(s.store);
  if (!picks) return fail(picks.error());

  AiStatus status;
  status.has_key = plan->has_value() || key->has_value() || s.host.included_ai != nullptr || *in_use;
  status.on_device = on_device_word(on_device::on_device_state(s));
  status.using_on_device = *in_use;
  status.ask_on_device = ask_on_device;
  status.included = allowance::on_included_ai(s);
  status.via = std::move(*via);
  if (*key) status.ending = key_ending(**key);
  status.service = std::string((*service)->id);
  // The whole service table is listed, whichever service is saved.
  for (const ai::Service& row : ai::services()) {
    status.services.push_back({std::string(row.id), std::string(row.name), std::string(row.keys_page)});
  }
  status.models = std::move(picks->models);
  status.model = std::move(picks->chosen);
  return status;
}

// The order is the rule here: key and service are checked, then the models are listed, then the
// test is sent, and only then is anything stored. A return before save_key leaves the old key,
// service and picks as they were.
Result<AiStatus> ai_set_key(const Services& s, const AiKeyArg& arg) {
  // A view into the secret held by `arg`, not a copy, so `arg` must outlive its use. The trimmed
  // text is what is tested and what is stored.
  const std::string_view key = text::trim(arg.key.reveal());
  if (key.empty()) return fail(ai::ai_error(ai::kKey, "Paste your key first."));
  const ai::Service* service = nullptr;
  // A named service that isn't in the table is refused; it doesn't fall back to the saved one,
  // which would send the key to another service.
  if (arg.service) {
    service = ai::find_service(*arg.service);
    if (service == nullptr) return fail(CoreError::bad_request());
  } else {
    auto saved = s.ai.ai_service(s.store);
    if (!saved) return fail(saved.error());
    service = *saved;
  }

  auto picks = s.ai.work_out_picks(key, *service, "");
  if (!picks) return fail(picks.error());
  std::string model = picks->fast;
  if (model.empty()) {
    if (service->openai_style) {
      return fail(ai::ai_error(ai::kFailed, "That service didn't list any models this key can use."));
    }
    // Only the test uses this fallback. The picks are saved as worked out, with `fast` still
    // empty.
    model = std::string(ai::kFallbackFast);
  }

  const nlohmann::json schema = question::fallback_schema();
  const ai::Ask test{*service, model, key, question::kReadingPrompt, kKeyTestUser, schema, nullptr, false};
  // The test request is counted in the month's use like other requests. The lambda holds `s` by
  // reference, which is fine because it is used only during this call.
  const ai::NoteUsage note = [&s](const TokenUsage& usage, std::string_view m, bool included) {
    allowance::note_ai_usage(s, usage, m, included);
  };
  if (auto answered = s.ai.send_to_ai(test, note); !answered) return fail(answered.error());

  if (auto saved = save_key(s, key, *service, *picks); !saved) return fail(saved.error());
  return changed(s);
}

// What is removed depends on what answers: with a program chosen only the choice is undone and the
// stored key stays; without one the key itself goes.
Result<AiStatus> ai_remove_key(const Services& s) {
  auto plan = plans::ai_plan(s.store);
  if (!plan) return fail(plan.error());
  if (!*plan) {
    if (auto removed = s.secrets.remove(kAiKeySecret); !removed) return fail(removed.error());
  } else if (auto back = store::set_setting(s.store, "ai_via", "key"); !back) {
    return fail(back.error());
  }
  // Done in both cases, because the picks belong to the program just left or the key just
  // forgotten.
  if (auto dropped = store::delete_setting(s.store, "ai_picks"); !dropped) return fail(dropped.error());
  return changed(s);
}

Result<AiStatus> ai_choose_model(const Services& s, const AiModelArg& arg) {
  auto picks = s.ai.ai_picks(s.store);
  if (!picks) return fail(picks.error());
  // The empty choice skips the list check, so going back to automatic works even when no models
  // are saved. With an empty list any named model is refused.
  if (!arg.model.empty()) {
    bool listed = false;
    for (const std::string& m : picks->models) listed = listed || m == arg.model;
    if (!listed) return fail(CoreError::bad_request());
  }
  // Only the choice changes; the saved model list is written back with it.
  picks->chosen = arg.model;
  if (auto saved = s.ai.save_picks(s.store, *picks); !saved) return fail(saved.error());
  return changed(s);
}

std::vector<PlanRow> ai_plans(const Services& s) {
  std::vector<PlanRow> rows;
  for (const plans::AiPlan plan : {plans::AiPlan::ClaudeCode, plans::AiPlan::Codex}) {
    const plans::PlanFacts& f = plans::facts(plan);
    PlanRow row{std::string(f.id), std::string(f.name), std::string(f.program), std::string(f.install_page)};
    // The sign-in can be asked only of a program that was found; otherwise both flags stay false
    // and the row is still listed.
    if (const auto program = plans::plan_program(s, plan)) {
      row.found = true;
      row.signed_in = plans::signed_in(s, plan, *program);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Nothing is written until the program has given a usable answer, so a failed test leaves the
// current way of answering in place.
Result<AiStatus> ai_plan_use(const Services& s, const AiAppArg& arg) {
  const auto plan = plan_of(arg.id);
  if (!plan) return fail(CoreError::bad_request());
  static const ai::LiveCallback kNobody;
  auto answer = plans::ask_plan(s, kNobody, *plan, false, kPlanTestSystem, kPlanTestUser);
  if (!answer) return fail(answer.error());
  // Looks for the word anywhere instead of parsing, so `{"ok": true}` passes, also with other text
  // or a code fence around it, while `{"ok": false}` doesn't.
  if (answer->find("true") == std::string::npos) {
    return fail(ai::ai_error(ai::kFailed, "That didn't give a usable answer."));
  }
  if (auto chosen = store::set_setting(s.store, "ai_via", plans::facts(*plan).id); !chosen) {
    return fail(chosen.error());
  }
  if (auto picked = s.ai.save_plan_picks(s.store, *plan == plans::AiPlan::Codex); !picked) {
    return fail(picked.error());
  }
  return changed(s);
}

Result<SignInStarted> ai_plan_sign_in(const Services& s, const AiAppArg& arg) {
  const auto plan = plan_of(arg.id);
  if (!plan) return fail(CoreError::bad_request());
  const auto program = plans::plan_program(s, *plan);
  if (!program) return fail(ai::ai_error(ai::kKey, "Install it first."));
  if (auto started = plans::start_sign_in(s, *plan, *program); !started) return fail(started.error());
  // `ok` keeps its default of true; each failure has already returned as an error.
  return SignInStarted{};
}

Result<AiSpend> ai_spend(const Services& s) {
  const std::string month = assist::this_month(s.unix_now());
  auto usage = store::ai_usage(s.store, month);
  if (!usage) return fail(usage.error());
  AiSpend spend;
  spend.calls = usage->calls;
  // Answered before the service setting is read: on the included key the dollars stay absent,
  // which is different from a cost of zero.
  if (allowance::on_included_ai(s)) {
    spend.included = true;
    return spend;
  }
  auto service = store::effective_setting(s.store, "ai_service");
  if (!service) return fail(service.error());
  auto plan = plans::ai_plan(s.store);
  if (!plan) return fail(plan.error());
  // The saved service alone isn't enough: choosing a program sets "ai_via" and leaves
  // "ai_service", so Anthropic can still be saved while a program answers.
  if (*service == ai::anthropic().id && !*plan) {
    auto dollars = store::ai_dollars(s.store, month);
    if (!dollars) return fail(dollars.error());
    spend.dollars = *dollars;
  }
  return spend;
}

}  // namespace velmio::aisettings
