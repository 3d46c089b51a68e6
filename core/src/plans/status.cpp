#include "plans/status.h"

#include <optional>
#include <string>
#include <vector>

#include "ai/errors.h"
#include "base/process.h"
#include "base/text.h"
#include "base/utf8.h"
#include "services/ai_service.h"
#include "services/services.h"

namespace velmio::plans {

namespace {

process::Command command_of(const Services& services, const std::filesystem::path& program,
                            const std::vector<std::string_view>& args) {
  process::Command command;
  command.program = program;
  for (std::string_view a : args) command.args.emplace_back(a);
  with_quiet_env(command, services.host.home_dir, program);
  return command;
}

}  // namespace

bool reads_signed_in(AiPlan plan, bool exited_clean, std::string_view text) {
  if (plan == AiPlan::Codex) return exited_clean && text.find("ChatGPT") != std::string_view::npos;
  const Json doc = Json::parse(text::trim(text), nullptr, false);
  if (!doc.is_object()) return false;
  const auto logged_in = doc.find("loggedIn");
  if (logged_in == doc.end() || *logged_in != true) return false;
  const auto method = doc.find("authMethod");
  return method == doc.end() || *method != "apiKey";
}

bool signed_in(const Services& services, AiPlan plan, const std::filesystem::path& program) {
  const process::Command command = command_of(services, program, facts(plan).status);
  auto started = process::Child::start(command);
  if (!started) return false;
  process::Child child = std::move(*started);
  const auto deadline = process::Clock::now() + services.ai.plan_status_limit();
  std::string out;
  std::string err;
  const process::Pumped pumped = child.pump(
      "", deadline, [&out](std::string_view b) { out.append(b); }, [&err](std::string_view b) { err.append(b); });
  if (pumped.time_up) return false;
  auto exit = child.wait(deadline);
  // Past the limit (or a failed wait): the handle's end kills the group.
  if (!exit || !*exit) return false;
  return reads_signed_in(plan, (*exit)->clean(), utf8::repaired(out) + utf8::repaired(err));
}

Result<void> start_sign_in(const Services& services, AiPlan plan, const std::filesystem::path& program) {
  const process::Command command = command_of(services, program, facts(plan).sign_in);
  if (!process::start_detached(command)) return fail(ai::ai_error(ai::kFailed, "Couldn't open the sign-in page."));
  return {};
}

}  // namespace velmio::plans
