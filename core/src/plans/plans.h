// The user's own AI program answers: instead of an API key, the installed `claude` or `codex`
// program of the user's subscription answers the client's AI requests (setting "ai_via").
//
// Each request runs the program as a child process (base/process.h) in the empty folder
// "ai-empty" of the data folder, with an environment of exactly seven variables, so that it sees
// none of the user's files or settings; it streams the claude program's partial text to the
// writing preview, ends the program (and all it started) after 180 seconds, and turns a program's
// complaint about its sign-in or its plan's limit into the AI error the user sees. At most two
// requests run a program at once (the AI service's permits); the others wait in arrival order.
//
// The exchange log: when ZIBBO_AI_LOG names a file, every claude exchange (and the on-device
// model's) appends one JSON line of its size, cost and time, for measuring. The file is created
// readable by the user only; a log that cannot be written is silently skipped.
//
// Threads: any, several at once. ask_plan blocks its thread for the program's run.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/clients.h"
#include "base/error.h"
#include "base/process.h"
#include "model/read.h"

namespace velmio {
class Store;
struct Services;
}  // namespace velmio

namespace velmio::plans {

enum class AiPlan { ClaudeCode, Codex };

// The per-plan values.
struct PlanFacts {
  std::string_view id;       // the value of "ai_via": "claude_code", "codex"
  std::string_view program;  // the program's file name: "claude", "codex"
  std::string_view name;     // the name shown: "Claude", "ChatGPT"
  std::vector<std::string_view> status;   // the status command after the program
  std::vector<std::string_view> sign_in;  // the sign-in command after the program
  std::string_view install_page;          // the vendor's page on installing the program
};
const PlanFacts& facts(AiPlan plan);

// The plan of setting "ai_via": "claude_code" or "codex", none for any other value. A failed read
// as it comes.
[[nodiscard]] Result<std::optional<AiPlan>> ai_plan(const Store& store);

// The folders a program is looked for in, in order: ~/.local/bin, ~/.{program}/local,
// ~/.npm-global/bin, /usr/local/bin, /usr/bin. The system PATH is never consulted: a program
// found there could be anything the session's PATH happened to name.
std::vector<std::filesystem::path> program_folders(const std::filesystem::path& home, std::string_view program);

// The first folder of program_folders holding `program` as a regular file (symbolic links
// followed). With `only` set, that folder alone.
std::optional<std::filesystem::path> find_program(const std::filesystem::path& home, std::string_view program,
                                                  const std::optional<std::filesystem::path>& only);

// The plan's program: find_program with the engine's home folder and the AI service's programs
// folder.
std::optional<std::filesystem::path> plan_program(const Services& services, AiPlan plan);

// Replaces the child's environment with exactly HOME, USER, LOGNAME (the USER value), LANG
// "en_US.UTF-8", PATH (the program's folder, then the system's), CLAUDE_CODE_DISABLE_CLAUDE_MDS
// and CLAUDE_CODE_DISABLE_AUTO_MEMORY (both "1", for either program); standard input the null
// device.
void with_quiet_env(process::Command& command, const std::filesystem::path& home,
                    const std::filesystem::path& program);

// The codex program's arguments: no model named, reasoning effort "medium" when smart, "low"
// when fast, the final answer written to `answer`, `work` as its folder, the prompt on standard
// input.
std::vector<std::string> codex_args(const std::filesystem::path& answer, const std::filesystem::path& work,
                                    bool smart);
// The claude program's arguments: no tools, no MCP servers, no settings, no slash commands, no
// saved session, live JSON lines with partial messages, `model`, and `system` as the system text.
std::vector<std::string> claude_args(std::string_view system, std::string_view model);

// A program's standard output as a request reads it, fed in pieces as they arrive: line by line
// (a "\r" before the line end dropped), the claude program's partial-message events ("type"
// "stream_event") handed to `live` with the whole text so far and left out, every other line
// kept with a "\n". A line that is not UTF-8 ends the reading: what follows is taken and dropped,
// so that the program never blocks on a full pipe.
class OutputLines {
 public:
  explicit OutputLines(const ai::LiveCallback& live) : live_(live) {}
  void feed(std::string_view bytes);
  // The end of the output: a last line without its line end counts too.
  void finish();
  // The kept lines.
  const std::string& text() const { return text_; }

 private:
  void line(std::string_view l);
  const ai::LiveCallback& live_;
  std::string pending_;
  std::string text_;
  std::string running_;
  bool stopped_ = false;
};

// One AI request through the plan's program: the answer text, or a CoreError::Ai. `live` (when
// set) receives the whole text written so far each time more arrives. The failures:
//   program not found             ai_key     "{program} isn't installed on this computer any more."
//   no working folder, no wait    ai_failed  "The AI couldn't work that one out."
//   not started, input refused    ai_failed  "Couldn't start the AI program."
//   over the time limit           ai_failed  "The AI took too long to answer."
//   the program's own failure     limit_or_failure of its output
// Every run that ended is recorded as one AI call without tokens, cost or model.
[[nodiscard]] Result<std::string> ask_plan(const Services& services, const ai::LiveCallback& live, AiPlan plan,
                                           bool smart, std::string_view system, std::string_view user);

// The AI error a program's failure text names, tested in ASCII lower case, sign-in phrases first:
//   "logged in", "/login", "sign in", "log in", "authenticat", "oauth", "expired", "unauthorized",
//   "credentials", "api key"   ai_key    "Sign in to {name} again in Settings › AI."
//   "limit", "usage", "quota"  ai_limit  "You've reached your {name} plan's limit for now."
//   otherwise                  ai_failed "The AI couldn't work that one out."
// where {name} is "ChatGPT" for codex and "Claude" for claude.
CoreError limit_or_failure(bool codex, std::string_view text);

// The exchange-log line of one exchange, without its line end: "api_ms", "cost_usd", "sent_chars"
// (bytes of both texts), "usage", "wall_ms", "what" (the system text's first 60 characters), keys
// in that order, compact. "api_ms", "cost_usd" and "usage" are the result document's
// "duration_api_ms", "total_cost_usd" and "usage", null when absent.
std::string log_line(std::string_view system, std::string_view user, std::chrono::nanoseconds elapsed,
                     const Json& result);
// Appends log_line and a line end to the file ZIBBO_AI_LOG names, created with mode 0600 when
// missing; nothing when it is unset. Never fails.
void log_for_measuring(std::string_view system, std::string_view user, std::chrono::nanoseconds elapsed,
                       const Json& result);

}  // namespace velmio::plans
