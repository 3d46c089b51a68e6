// Whether the user's AI programs are signed in, and starting a program's own sign-in.
//
// A program's status command runs in the quiet environment of a request (plans.h) with both
// outputs collected and a time limit; whatever goes wrong with it (not started, a hang, a crash,
// text of another shape) reads as not signed in, so the question never fails. The sign-in command
// opens the vendor's sign-in page itself and is started to outlive the call: nothing of it is
// kept, and the next status command tells whether it worked.
//
// Threads: any, several at once.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"
#include "plans/plans.h"

namespace velmio {
struct Services;
}  // namespace velmio

namespace velmio::plans {

// Whether a status command's output reports a sign-in usable here. `text` is its standard output
// followed by its standard error.
//   codex   exited with 0 and `text` holds "ChatGPT" (signed in with a ChatGPT account, not an API
//           key)
//   claude  `text`, trimmed, is a JSON object whose "loggedIn" is true and whose "authMethod" is
//           not the text "apiKey" (missing or of another kind counts as not "apiKey")
bool reads_signed_in(AiPlan plan, bool exited_clean, std::string_view text);

// Runs the plan's status command with `program` (found by plan_program) and reads its output:
// false when it cannot start or runs past the AI service's status limit (it is killed then, with
// all it started).
bool signed_in(const Services& services, AiPlan plan, const std::filesystem::path& program);

// Starts the plan's sign-in command with `program`, detached (its own process group, every
// standard stream the null device, reaped when it ends) and never waited for.
//   start failed   ai_failed  "Couldn't open the sign-in page."
[[nodiscard]] Result<void> start_sign_in(const Services& services, AiPlan plan, const std::filesystem::path& program);

}  // namespace velmio::plans
